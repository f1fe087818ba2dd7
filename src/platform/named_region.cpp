#include "platform/named_region.h"

#include <algorithm>
#include <utility>

#include "base/logging.h"

namespace kelo::platform {

bool isValidRegionName(std::string_view name) {
    return !name.empty() && name.find('/') == std::string_view::npos && name.find("..") == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

NamedRegion::NamedRegion(const std::string& name, CoarseClock now) : m_Name(name), m_Now(now) {
    if (!isValidRegionName(name)) {
        KLOG_ERROR("named region name {} refused: it must be a plain file name", name);
        return;
    }
    const std::string place = namedRegionPlace(name);
    if (place.empty()) return;
    // In this order, each only once the one before is there.
    if (!(m_Mapping = openNamedMapping(name, place)) || !(m_Lock = openNamedLock(name, place)) ||
        !(m_Event = openNamedEvent(name, place))) {
        KLOG_ERROR("named region {} is not available", name);
        return;
    }
    // Each file was found long enough while it was opened.
    const int64_t next = m_Now() + kRegionSizeCheckMs;
    m_NextCheckMs.store(next, std::memory_order_relaxed);
    m_NextPulseCheckMs.store(next, std::memory_order_relaxed);
}

NamedRegion::~NamedRegion() = default;

bool NamedRegion::lock() { return take(INamedLock::kNoTimeout) == RegionLock::Held; }

RegionLock NamedRegion::lockWithin(int64_t timeoutMs) { return take(std::max<int64_t>(timeoutMs, 0)); }

RegionLock NamedRegion::take(int64_t timeoutMs) {
    if (!mapped()) return RegionLock::Unavailable;
    // An access without a bound (the command gate, the port configuration)
    // is rare: it checks every time.
    const int64_t now = m_Now();
    const bool check = timeoutMs == INamedLock::kNoTimeout || due(m_NextCheckMs, now);
    // A file found short keeps the check due.
    if (check && !m_Lock->checkIntact()) return RegionLock::Unavailable;
    const RegionLock taken = m_Lock->acquire(timeoutMs);
    if (taken != RegionLock::Held || !check) return taken;
    m_Repair = m_Mapping->makeWhole();
    if (!m_Repair.whole) {
        unlock();
        return RegionLock::Unavailable;
    }
    m_NextCheckMs.store(now + kRegionSizeCheckMs, std::memory_order_relaxed);
    return RegionLock::Held;
}

void NamedRegion::unlock() {
    if (!m_Lock) return;
    // Taken while the lock is held, logged once it is released.
    const MappingRepair repair = std::exchange(m_Repair, MappingRepair{});
    m_Lock->release();
    if (repair.worthReporting()) m_Mapping->report(repair);
}

void NamedRegion::pulse() {
    if (!m_Event) return;
    const int64_t now = m_Now();
    if (due(m_NextPulseCheckMs, now) && m_Event->checkIntact())
        m_NextPulseCheckMs.store(now + kRegionSizeCheckMs, std::memory_order_relaxed);
    m_Event->pulse();
}

uint32_t NamedRegion::pulseSequence() const { return m_Event ? m_Event->sequence() : 0; }

bool NamedRegion::waitForPulseAfter(uint32_t seen, int64_t timeoutMs) {
    return m_Event && m_Event->waitForPulseAfter(seen, timeoutMs);
}

}  // namespace kelo::platform
