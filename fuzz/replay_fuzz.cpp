// A raw-data file of any bytes, stepped through to its end: every record is
// delivered into the block and nothing is read beyond it; pacing runs on a
// clock that never waits.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/raw_data_file.h"
#include "fuzz_support.h"

using namespace kelo;

namespace {
constexpr const char* kReplayFile = "fuzz.raw";
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::prepareFuzzerProcess(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::FILE* file = std::fopen(kReplayFile, "wb");
    if (!file) std::abort();
    if (std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);

    fuzz::FuzzClock clock;
    RawDataReplay replay(clock);
    if (!replay.open(kReplayFile)) std::abort();
    std::vector<uint8_t> block(kReplayBlockSize);
    // Each record takes at least its mark: a file ends within size + 1 steps.
    size_t steps = 0;
    while (replay.step(block.data()) >= 0) {
        if (++steps > size) std::abort();
    }
    const ReplayProgress progress = replay.progress();
    if (progress.bytesRead > progress.fileSize || progress.fileSize != size || replay.isOpen()) std::abort();
    return 0;
}
