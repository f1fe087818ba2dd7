#pragma once
// Named regions shared between processes of one user: a named mapping of
// kNamedRegionSize bytes, a named lock taken for every access to it and a
// named event pulsed after a write. On Linux each is a file in the per-user
// runtime folder (docs/named-regions.md describes the format for other
// programs).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/named_event.h"
#include "platform/named_lock.h"
#include "platform/named_mapping.h"

namespace kelo::platform {

// Monotonic milliseconds of coarse resolution (a few ms), read without a
// system call: the time base of the size checks below.
int64_t coarseSteadyMs();
using CoarseClock = int64_t (*)();

// How long the bounded accesses and the pulses of a region trust the sizes
// of its files once they were checked. Another process may cut a file short
// (no lock keeps it from doing so); a check per access would cost the frame
// path a system call per file and publication.
constexpr int64_t kRegionSizeCheckMs = 1000;

// A name is usable when it is a plain file name: not empty, no '/', no "..".
bool isValidRegionName(std::string_view name);

// Where the system keeps the parts of region name for this user (on Linux
// the path of its data file). Empty, and logged, when there is no such place.
std::string namedRegionPlace(const std::string& name);

class NamedRegion {
public:
    // Creates or opens the mapping, the lock and the event of name, checking
    // the sizes of their files. Failures are logged; the object then reports
    // !mapped() and refuses to lock. now is the size checks' clock.
    explicit NamedRegion(const std::string& name, CoarseClock now = coarseSteadyMs);
    ~NamedRegion();
    NamedRegion(const NamedRegion&) = delete;
    NamedRegion& operator=(const NamedRegion&) = delete;

    const std::string& name() const { return m_Name; }
    // Mapping, lock and event are all usable.
    bool mapped() const { return m_Mapping && m_Lock && m_Event; }
    uint8_t* data() const { return m_Mapping ? m_Mapping->data() : nullptr; }
    size_t size() const { return kNamedRegionSize; }

    // Blocks until the region's lock is held; a holder that died is
    // recovered, and the sizes of the mutex and data files are checked: a
    // mapping that another process cut short is made whole again before
    // anything touches it. False (and nothing held) when the region is not
    // mapped, the lock is lost or the mapping cannot be made whole again.
    bool lock();
    // As lock(), but waits at most timeoutMs for another holder to let go,
    // and checks the sizes of the mutex and data files only once
    // kRegionSizeCheckMs have passed since the last check (at every call
    // while the last one found a file short).
    RegionLock lockWithin(int64_t timeoutMs);
    void unlock();

    // Wakes everybody waiting right now. The event file's size is checked as
    // lockWithin checks the others, on a timer of its own.
    void pulse();
    uint32_t pulseSequence() const;
    // Waits until the sequence differs from seen (a pulse after it was read)
    // or the time-out passes. True when a pulse came.
    bool waitForPulseAfter(uint32_t seen, int64_t timeoutMs);

private:
    RegionLock take(int64_t timeoutMs);
    static bool due(const std::atomic<int64_t>& nextMs, int64_t nowMs) {
        return nowMs >= nextMs.load(std::memory_order_relaxed);
    }

    std::string m_Name;
    const CoarseClock m_Now;
    // When the next check of the sizes is due: that of the mutex and data
    // files for lockWithin, that of the event file for pulse.
    std::atomic<int64_t> m_NextCheckMs{0};
    std::atomic<int64_t> m_NextPulseCheckMs{0};
    std::unique_ptr<INamedMapping> m_Mapping;
    std::unique_ptr<INamedLock> m_Lock;
    std::unique_ptr<INamedEvent> m_Event;
    // Found while the lock is held; reported once it is released.
    MappingRepair m_Repair;
};

}  // namespace kelo::platform
