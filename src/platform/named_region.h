#pragma once
// Named regions shared between processes of one user: a named mapping of
// kNamedRegionSize bytes, a named lock taken for every access to it and a
// named event pulsed after a write. On Linux each is a file in the per-user
// runtime folder (docs/named-regions.md describes the format for other
// programs).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/named_event.h"
#include "platform/named_lock.h"
#include "platform/named_mapping.h"

namespace kelo::platform {

// A name is usable when it is a plain file name: not empty, no '/', no "..".
bool isValidRegionName(std::string_view name);

// Where the system keeps the parts of region name for this user (on Linux
// the path of its data file). Empty, and logged, when there is no such place.
std::string namedRegionPlace(const std::string& name);

class NamedRegion {
public:
    // Creates or opens the mapping, the lock and the event of name.
    // Failures are logged; the object then reports !mapped() and refuses to
    // lock.
    explicit NamedRegion(const std::string& name);
    ~NamedRegion();
    NamedRegion(const NamedRegion&) = delete;
    NamedRegion& operator=(const NamedRegion&) = delete;

    const std::string& name() const { return m_Name; }
    // Mapping, lock and event are all usable.
    bool mapped() const { return m_Mapping && m_Lock && m_Event; }
    uint8_t* data() const { return m_Mapping ? m_Mapping->data() : nullptr; }
    size_t size() const { return kNamedRegionSize; }

    // Blocks until the region's lock is held; a holder that died is
    // recovered, and a mapping that another process cut short is made whole
    // again before anything touches it. False (and nothing held) when the
    // region is not mapped, the lock is lost or the mapping cannot be made
    // whole again.
    bool lock();
    // As lock(), but waits at most timeoutMs for another holder to let go.
    RegionLock lockWithin(int64_t timeoutMs);
    void unlock();

    // Wakes everybody waiting right now.
    void pulse();
    uint32_t pulseSequence() const;
    // Waits until the sequence differs from seen (a pulse after it was read)
    // or the time-out passes. True when a pulse came.
    bool waitForPulseAfter(uint32_t seen, int64_t timeoutMs);

private:
    RegionLock take(int64_t timeoutMs);

    std::string m_Name;
    std::unique_ptr<INamedMapping> m_Mapping;
    std::unique_ptr<INamedLock> m_Lock;
    std::unique_ptr<INamedEvent> m_Event;
    // Found while the lock is held; reported once it is released.
    MappingRepair m_Repair;
};

}  // namespace kelo::platform
