// Any block of any length into the router, with the data check on or off:
// replies, notices, first-generation kinds, bridge records and 0x69 frames
// that mostly fail their check (data check on) or are decoded as they stand
// (off).
#include <cstddef>
#include <cstdint>

#include "block_stream.h"
#include "fuzz_support.h"

using namespace kelo::fuzz;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    prepareFuzzerProcess(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    FuzzContext fuzz;
    fuzz.context().EnableDataCheck((data[0] & kDataCheckOn) != 0);
    BlockStreamReader reader{{data + 1, size - 1}};
    std::span<const uint8_t> block;
    while (reader.next(block)) fuzz.dispatch(block.data(), block.size());
    return 0;
}
