// Blocks into the router as a transport hands them over, with the data check
// on or off and the ceiling mode on or off. Most blocks are frames sealed and
// enciphered with the configured key (sealed_blocks.h), so that every decoder
// sees the fuzzer's bytes behind its CRC: 0x69 of every head type and device,
// the first generation's hand frames and split pairs of both layout classes,
// its version replies, the C5 notice; raw blocks carry bridge records, replies
// and anything else. The published record stays finite after every block.
#include <cstddef>
#include <cstdint>

#include "block_stream.h"
#include "fuzz_support.h"
#include "sealed_blocks.h"

using namespace kelo::fuzz;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    prepareFuzzerProcess(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const kelo::xxtea::Key key = frameKey();
    const bool dataCheck = (data[0] & kDataCheckOn) != 0;
    FuzzContext fuzz;
    fuzz.context().EnableDataCheck(dataCheck);
    fuzz.context().SetCellingMode((data[0] & kCeilingModeOn) != 0);
    BlockStreamReader reader{{data + 1, size - 1}};
    std::span<const uint8_t> block;
    while (reader.next(block)) {
        const Bytes sent = unsealBlock(block, key, dataCheck);
        if (sent.empty()) continue;
        fuzz.dispatch(sent.data(), sent.size());
        fuzz.checkPublished();
    }
    return 0;
}
