#pragma once
// Turns haptic requests into a stream of pulses: while requests keep coming
// (at least every 31 ms), both controllers get one pulse about every 4 ms with
// the last intensities; the first pass after 31 ms of silence ends the stream.
// With no stream going the repeater thread sleeps until a request comes.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/clock.h"
#include "publish/device_commands.h"

namespace kelo {

constexpr int64_t kHapticPassMs = 4;
constexpr int64_t kHapticExpiryNs = 31000000;  // 31 ms
constexpr uint32_t kHapticRequestLogEvery = 200;

class HapticRepeater {
public:
    HapticRepeater(IDeviceCommands& commands, const platform::IClock& clock) : m_Commands(commands), m_Clock(clock) {}

    // Request thread: the intensities of a haptic request that arrived now.
    void request(uint8_t left, uint8_t right);
    uint32_t requestCount() const;

    // Repeater thread: one pass (sleeps what is left of the previous pass's
    // 4 ms first).
    void pass();
    // Repeater thread, before a pass: returns at once while a stream goes on
    // (or its last line is owed); otherwise waits until a request arrives or
    // stopped() holds, looked at again after every interrupt(). After a wait
    // the next pass pulses without its sleep.
    void waitForWork(const std::function<bool()>& stopped);
    // Has a waitForWork look at its stopped() again (call it after making
    // that true).
    void interrupt();

private:
    struct Pending {
        uint32_t left = 0;
        uint32_t right = 0;
        int64_t requestNs = 0;  // steady time: a clock set back never stretches a stream
    };
    Pending current() const;
    // Clears the intensities unless a request arrived after the one seen.
    bool expire(int64_t seenRequestNs);

    IDeviceCommands& m_Commands;
    const platform::IClock& m_Clock;

    mutable std::mutex m_Mutex;  // the request thread's writes against the repeater's reset
    std::condition_variable m_Requested;  // a request arrived, or interrupt()
    Pending m_Pending;
    uint32_t m_RequestCount = 0;

    // The repeater thread's. Its caller runs one pass at a time, but after a
    // stop and a start the next thread may be in waitForWork while the last
    // one ends its pass: both look at these, so they are atomics.
    std::atomic<int64_t> m_DelayMs{kHapticPassMs};
    std::atomic<bool> m_bPulsingLogged{false};
};

}  // namespace kelo
