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

class DeferredPulses;

class MemoryShared : public std::enable_shared_from_this<MemoryShared> {
    struct PrivateTag {};

public:
    using Access = std::function<void(uint8_t* region, size_t size)>;

    static std::shared_ptr<MemoryShared> create(const std::string& name,
                                                const platform::IClock& clock = platform::SystemClock::instance());
    MemoryShared(PrivateTag, const std::string& name, const platform::IClock& clock);
    // A pulse this thread still holds for the region is made first.
    ~MemoryShared();

    const std::string& name() const { return m_Region.name(); }
    bool mapped() const { return m_Region.mapped(); }

    // Runs access on the whole region while holding its mutex. False (and
    // access not run) when the region could not be mapped or locked.
    bool withLocked(const Access& access);
    // As withLocked, but gives up (Busy, access not run) when another holder
    // keeps the mutex longer than timeoutMs. The caller keeps the region
    // alive until it returns (a shared pointer of its own). Any callable
    // taking (uint8_t* region, size_t size): this runs on the frame path,
    // where a std::function's call through its manager costs as much as the
    // copy it makes.
    template <typename RegionAccess>
    platform::RegionLock withLockedWithin(int64_t timeoutMs, RegionAccess&& access) {
        // No hold of its own, unlike withLocked: every caller holds the
        // region's shared pointer across the call.
        const platform::RegionLock result = m_Region.lockWithin(timeoutMs);
        if (result == platform::RegionLock::Held) runHolding(access);
        return result;
    }

    // Wakes every process waiting on the region's event: now, or where the
    // frame's handling started when a DeferredPulses is open on this thread
    // (below).
    void pulse();
    // Waits for the next pulse; false on time-out.
    bool waitForPulse(int64_t timeoutMs);
    uint32_t pulseSequence() const { return m_Region.pulseSequence(); }
    bool waitForPulseAfter(uint32_t seen, int64_t timeoutMs) { return m_Region.waitForPulseAfter(seen, timeoutMs); }

    // Leaves no earlier than kCommandGateSpacingMs after the entry time of the
    // previous caller in any process. Meant for the command-gate region.
    void PassCommandGate();

private:
    friend class DeferredPulses;
    void pulseNow() { m_Region.pulse(); }

    // With the mutex held: runs access and releases the mutex, whatever happens.
    template <typename RegionAccess>
    void runHolding(RegionAccess& access) {
        try {
            access(m_Region.data(), m_Region.size());
        } catch (...) {
            m_Region.unlock();
            throw;
        }
        m_Region.unlock();
    }

    const platform::IClock& m_Clock;
    platform::NamedRegion m_Region;
};

// The pulses of region events that one thread raises while a DeferredPulses
// is open on it, made when it closes. A frame's publication raises its pulse
// deep in the frame's decoding, and the pulse's FUTEX_WAKE leaves the
// processor's return predictions to the kernel: every return above the system
// call then goes astray (about 25 cycles each, docs/performance.md), a dozen
// of them on the frame path. Made where the frame's handling started, the
// same system call costs a few. Each pulse is still made once, in the order raised,
// before the thread does anything after the step the scope spans.
class DeferredPulses {
public:
    // Opens on this thread; one opened inside another holds nothing of its
    // own (the outer one makes the pulses).
    DeferredPulses() noexcept;
    // Makes the pulses held, also when the step it spans threw.
    ~DeferredPulses() {
        for (size_t i = 0; i < m_Count; ++i) m_Held[i]->pulseNow();
        if (m_Open) close();
    }
    DeferredPulses(const DeferredPulses&) = delete;
    DeferredPulses& operator=(const DeferredPulses&) = delete;

    // With one open on this thread and room in it: holds the pulse of region,
    // which must live until the scope closes, and true. Otherwise false: the
    // caller pulses at once.
    static bool hold(MemoryShared& region) noexcept;
    // Makes at once the pulses this thread holds for region, which is going
    // away before the scope closes, and forgets them.
    static void release(MemoryShared& region) noexcept;

private:
    // A frame publishes once; a bridge record a few times.
    static constexpr size_t kHeldPulses = 8;

    void close() noexcept;

    MemoryShared* m_Held[kHeldPulses];
    size_t m_Count = 0;
    bool m_Open = false;
};

}  // namespace kelo
