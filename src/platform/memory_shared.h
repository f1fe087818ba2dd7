#pragma once
// A named shared-memory region with its mutex and event, as the library's
// cross-process exchanges use it (command gate, published record, headset
// orientation, port configuration).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/named_region.h"

namespace kelo {

// Spaces the firmware-version queries of every process of the user.
constexpr const char* kCommandGateRegionName = "{797F5EDB-EA7C-4B90-A7B6-15CB7F7C4EC1}";
constexpr int64_t kCommandGateSpacingMs = 60;
constexpr size_t kCommandGateTimeOffset = 0;  // u64 system-clock ms of the last pass

class MemoryShared : public std::enable_shared_from_this<MemoryShared> {
    struct PrivateTag {};

public:
    using Access = std::function<void(uint8_t* region, size_t size)>;

    static std::shared_ptr<MemoryShared> create(const std::string& name,
                                                const platform::IClock& clock = platform::SystemClock::instance());
    MemoryShared(PrivateTag, const std::string& name, const platform::IClock& clock);

    const std::string& name() const { return m_Region.name(); }
    bool mapped() const { return m_Region.mapped(); }

    // Runs access on the whole region while holding its mutex. False (and
    // access not run) when the region could not be mapped or locked.
    bool withLocked(const Access& access);
    // As withLocked, but gives up (Busy, access not run) when another holder
    // keeps the mutex longer than timeoutMs. The caller keeps the region
    // alive until it returns (a shared pointer of its own).
    platform::RegionLock withLockedWithin(int64_t timeoutMs, const Access& access);

    // Wakes every process waiting on the region's event now.
    void pulse();
    // Waits for the next pulse; false on time-out.
    bool waitForPulse(int64_t timeoutMs);
    uint32_t pulseSequence() const { return m_Region.pulseSequence(); }
    bool waitForPulseAfter(uint32_t seen, int64_t timeoutMs) { return m_Region.waitForPulseAfter(seen, timeoutMs); }

    // Leaves no earlier than kCommandGateSpacingMs after the entry time of the
    // previous caller in any process. Meant for the command-gate region.
    void PassCommandGate();

private:
    // With the mutex held: runs access and releases the mutex, whatever happens.
    void runHolding(const Access& access);

    const platform::IClock& m_Clock;
    platform::NamedRegion m_Region;
};

}  // namespace kelo
