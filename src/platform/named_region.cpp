#include "platform/named_region.h"

#include <algorithm>
#include <utility>

#include "base/logging.h"

namespace kelo::platform {

bool isValidRegionName(std::string_view name) {
    return !name.empty() && name.find('/') == std::string_view::npos && name.find("..") == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

NamedRegion::NamedRegion(const std::string& name) : m_Name(name) {
    if (!isValidRegionName(name)) {
        KLOG_ERROR("named region name {} refused: it must be a plain file name", name);
        return;
    }
    const std::string place = namedRegionPlace(name);
    if (place.empty()) return;
    // In this order, each only once the one before is there.
    if (!(m_Mapping = openNamedMapping(name, place)) || !(m_Lock = openNamedLock(name, place)) ||
        !(m_Event = openNamedEvent(name, place)))
        KLOG_ERROR("named region {} is not available", name);
}

NamedRegion::~NamedRegion() = default;

bool NamedRegion::lock() { return take(INamedLock::kNoTimeout) == RegionLock::Held; }

RegionLock NamedRegion::lockWithin(int64_t timeoutMs) { return take(std::max<int64_t>(timeoutMs, 0)); }

RegionLock NamedRegion::take(int64_t timeoutMs) {
    if (!mapped()) return RegionLock::Unavailable;
    const RegionLock taken = m_Lock->acquire(timeoutMs);
    if (taken != RegionLock::Held) return taken;
    m_Repair = m_Mapping->makeWhole();
    if (m_Repair.whole) return RegionLock::Held;
    unlock();
    return RegionLock::Unavailable;
}

void NamedRegion::unlock() {
    if (!m_Lock) return;
    // Taken while the lock is held, logged once it is released.
    const MappingRepair repair = std::exchange(m_Repair, MappingRepair{});
    m_Lock->release();
    m_Mapping->report(repair);
}

void NamedRegion::pulse() {
    if (m_Event) m_Event->pulse();
}

uint32_t NamedRegion::pulseSequence() const { return m_Event ? m_Event->sequence() : 0; }

bool NamedRegion::waitForPulseAfter(uint32_t seen, int64_t timeoutMs) {
    return m_Event && m_Event->waitForPulseAfter(seen, timeoutMs);
}

}  // namespace kelo::platform
