#include "platform/bounded_region_copy.h"

#include <utility>

#include "base/logging.h"

namespace kelo {

BoundedRegionCopy::BoundedRegionCopy(std::string purpose) : m_Purpose(std::move(purpose)) {}

platform::RegionLock BoundedRegionCopy::run(MemoryShared& region, const MemoryShared::Access& copy) {
    const platform::RegionLock result = region.withLockedWithin(kFramePathLockWaitMs, copy);
    if (result == platform::RegionLock::Busy) {
        if (m_Skipped++ == 0)
            KLOG_WARN("{} region {}: another process holds its mutex past {} ms; copies are skipped until it lets go",
                      m_Purpose, region.name(), kFramePathLockWaitMs);
    } else if (result == platform::RegionLock::Held && m_Skipped > 0) {
        KLOG_WARN("{} region {}: its mutex is free again; skipped copies: {}", m_Purpose, region.name(),
                  std::exchange(m_Skipped, 0));
    }
    return result;
}

}  // namespace kelo
