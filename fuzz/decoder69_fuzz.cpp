// The 0x69 decoder behind its check: the input is the plain text of a run of
// frames (bytes 1 .. 62 of each, 62 bytes a frame, the last one padded with
// zeros); each is sealed and enciphered with the configured key, so that it
// passes the CRC, and routed with the data check on.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_support.h"
#include "sim/frame_encoder.h"
#include "wire/crc8.h"

using namespace kelo::fuzz;

namespace {
constexpr size_t kPlainBytes = 62;  // between the kind byte and the CRC
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    prepareFuzzerProcess(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const kelo::xxtea::Key key = frameKey();
    FuzzContext fuzz;
    fuzz.context().EnableDataCheck(true);
    for (size_t at = 0; at < size; at += kPlainBytes) {
        kelo::sim::Frame frame{};
        frame[0] = kelo::sim::kKindCurrent;
        std::memcpy(frame.data() + 1, data + at, std::min(kPlainBytes, size - at));
        kelo::sealFrame(frame.data());
        kelo::sim::encipherCurrentFrame(frame, key);
        fuzz.dispatch(frame.data(), frame.size());
    }
    return 0;
}
