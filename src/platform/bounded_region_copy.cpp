/*
 * Keeps the skip count and log lines for one stall, from its first Busy result to the next Held
 * one.
 */
#include "platform/bounded_region_copy.h"

#include <utility>

#include "base/logging.h"

namespace kelo {

BoundedRegionCopy::BoundedRegionCopy(std::string purpose) : m_Purpose(std::move(purpose)) {}

void BoundedRegionCopy::noteStall(const MemoryShared& region, platform::RegionLock result) {
    if (result == platform::RegionLock::Busy) {
        if (m_Skipped++ == 0)
            KLOG_WARN("{} region {}: another process holds its mutex past {} ms; copies are skipped until it lets go",
                      m_Purpose, region.name(), kFramePathLockWaitMs);
    } else {
        // Zeroing the count ends the stall: run() stops calling here on Held, and the next Busy
        // warns again.
        KLOG_WARN("{} region {}: its mutex is free again; skipped copies: {}", m_Purpose, region.name(),
                  std::exchange(m_Skipped, 0));
    }
}

}  // namespace kelo
