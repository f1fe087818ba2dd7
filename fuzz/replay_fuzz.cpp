// A raw-data file of any bytes, replayed to its end into the router as file
// mode does. Every record is delivered into the block as the file format
// says (its mark, its delay, its 64 bytes; a record cut short keeps the
// block's earlier bytes for the ones missing), a positive delay has passed
// since the record before was read, nothing is read beyond the file, and the
// published record stays finite.
#include <algorithm>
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

    fuzz::FuzzContext router;
    fuzz::FuzzClock clock;
    RawDataReplay replay(clock);
    if (!replay.open(kReplayFile)) std::abort();
    std::vector<uint8_t> block(kReplayBlockSize);
    std::vector<uint8_t> expected(kReplayBlockSize);  // what the block must hold after each record
    size_t at = 0;                                    // the next record's mark in the file
    int64_t lastReadMs = clock.steadyMs();
    while (true) {
        const int result = replay.step(block.data());
        if (result < 0) break;
        // A record: its mark was there, then its delay and frame as far as the file goes.
        if (at >= size || data[at] != kRawRecordMark || result != int(kRawFrameBytes)) std::abort();
        const int8_t delayMs = at + 1 < size ? int8_t(data[at + 1]) : 0;
        const size_t frameAt = std::min(at + kRawRecordHeader, size);
        const size_t frameBytes = std::min(kRawFrameBytes, size - frameAt);
        std::copy_n(data + frameAt, frameBytes, expected.begin());
        if (!std::equal(expected.begin(), expected.end(), block.begin())) std::abort();
        if (delayMs > 0 && clock.steadyMs() - lastReadMs < delayMs) std::abort();
        lastReadMs = clock.steadyMs();
        at = frameAt + frameBytes;
        router.dispatch(block.data(), size_t(result));
        router.checkPublished();
    }
    // It ended where a record's mark was missing, the file read to there.
    if (at < size && data[at] == kRawRecordMark) std::abort();
    const ReplayProgress progress = replay.progress();
    if (progress.bytesRead != std::min(size, at + 1) || progress.fileSize != size || replay.isOpen()) std::abort();
    return 0;
}
