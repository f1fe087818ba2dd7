#pragma once
// Region copies made on the frame path (a USB read thread, the work thread).
// Another process that holds a region's mutex for long (a reader stopped in a
// debugger, a hung peer) must not hold up tracking: such a copy is skipped.
#include <cstdint>
#include <string>

#include "platform/memory_shared.h"

namespace kelo {

// How long a frame-path copy waits for another holder of the region's mutex.
// A copy under the mutex takes microseconds; a holder past this is stuck, and
// frames arrive every few milliseconds.
constexpr int64_t kFramePathLockWaitMs = 5;

// Runs copies with that bound and counts the ones skipped. A stall is logged
// twice: when it starts, and with the number of skipped copies when a copy
// gets through again. Not thread-safe: its owner serialises the calls.
class BoundedRegionCopy {
public:
    // purpose names the region in the log lines ("published record").
    explicit BoundedRegionCopy(std::string purpose);

    // Held: copy ran. Busy: skipped. Unavailable: the region cannot be
    // locked at all (logged by the region). copy is any callable taking
    // (uint8_t* region, size_t size), called in place.
    template <typename Copy>
    platform::RegionLock run(MemoryShared& region, Copy&& copy) {
        const platform::RegionLock result = region.withLockedWithin(kFramePathLockWaitMs, copy);
        if (result == platform::RegionLock::Busy || (result == platform::RegionLock::Held && m_Skipped > 0))
            noteStall(region, result);
        return result;
    }

private:
    // Logs a stall's start (Busy) and its end (Held), counting what it skipped.
    void noteStall(const MemoryShared& region, platform::RegionLock result);

    const std::string m_Purpose;
    uint64_t m_Skipped = 0;  // in the stall going on
};

}  // namespace kelo
