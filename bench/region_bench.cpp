// A named region's lock taken and released with nobody else holding it, the
// frame path's bounded lock with a record-sized copy under it, and a pulse of
// its event: what every publication costs in the region.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>

#include "base/logging.h"
#include "platform/named_region.h"
#include "scratch_folders.h"

namespace {
// The published record's size.
constexpr size_t kRecordBytes = 322;
// The frame path's wait for another holder.
constexpr int64_t kFramePathWaitMs = 5;

kelo::platform::NamedRegion& benchRegion() {
    kelo::bench::useScratchFolders();
    kelo::log::logHandle()->set_level(spdlog::level::off);
    static kelo::platform::NamedRegion region("bench-region");
    return region;
}

void BM_RegionLockUnlock(benchmark::State& state) {
    kelo::platform::NamedRegion& region = benchRegion();
    for (auto _ : state) {
        if (!region.lock()) {
            state.SkipWithError("the region cannot be locked");
            return;
        }
        region.unlock();
    }
}
BENCHMARK(BM_RegionLockUnlock);

void BM_RegionBoundedCopy(benchmark::State& state) {
    kelo::platform::NamedRegion& region = benchRegion();
    std::array<uint8_t, kRecordBytes> record{};
    for (auto _ : state) {
        ++record[0];
        if (region.lockWithin(kFramePathWaitMs) != kelo::platform::RegionLock::Held) {
            state.SkipWithError("the region cannot be locked");
            return;
        }
        std::memcpy(region.data(), record.data(), record.size());
        region.unlock();
    }
}
BENCHMARK(BM_RegionBoundedCopy);

void BM_RegionPulse(benchmark::State& state) {
    kelo::platform::NamedRegion& region = benchRegion();
    for (auto _ : state) region.pulse();
    benchmark::DoNotOptimize(region.pulseSequence());
}
BENCHMARK(BM_RegionPulse);

}  // namespace

BENCHMARK_MAIN();
