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
    // locked at all (logged by the region).
    platform::RegionLock run(MemoryShared& region, const MemoryShared::Access& copy);

private:
    const std::string m_Purpose;
    uint64_t m_Skipped = 0;  // in the stall going on
};

}  // namespace kelo
