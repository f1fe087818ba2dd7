/*
 * Holds the latest haptic request under a mutex and, pass by pass, turns it into pulses for both
 * devices. A request replaces the one before it and wakes the repeater thread, which calls
 * waitForWork before a pass. A pass works on a copy of the request, so the mutex is free while it
 * sleeps or sends commands.
 */
#include "publish/haptic_repeater.h"

#include "base/logging.h"

namespace kelo {
namespace {
constexpr int kLeftDevice = 1;
constexpr int kRightDevice = 2;
constexpr int64_t kNsPerMs = 1000000;
}  // namespace

void HapticRepeater::request(uint8_t left, uint8_t right) {
    uint32_t count;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Pending = {left, right, m_Clock.steadyNs()};
        count = ++m_RequestCount;
    }
    m_Requested.notify_all();
    if (count % kHapticRequestLogEvery == 0) KLOG_INFO("triggerHapticPulse: {:02x}, {:02x}", left, right);
}

uint32_t HapticRepeater::requestCount() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_RequestCount;
}

HapticRepeater::Pending HapticRepeater::current() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Pending;
}

bool HapticRepeater::expire(int64_t seenRequestNs) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // The request time tells whether a newer request came in after the caller took its copy; the
    // newer intensities must survive.
    if (m_Pending.requestNs != seenRequestNs) return false;
    m_Pending.left = m_Pending.right = 0;
    return true;
}

void HapticRepeater::waitForWork(const std::function<bool()>& stopped) {
    std::unique_lock<std::mutex> lock(m_Mutex);
    // After an expiry the intensities are 0 but the flag is still set, so one more pass runs to
    // log the end and clear it.
    auto idle = [&] { return m_Pending.left == 0 && m_Pending.right == 0 && !m_bPulsingLogged; };
    if (!idle()) return;
    m_Requested.wait(lock, [&] { return !idle() || stopped(); });
    // A request that ended the wait is pulsed at once.
    m_DelayMs = 0;
}

void HapticRepeater::interrupt() {
    // Taken so that a waiter between its look at stopped() and its sleep
    // cannot miss the notification.
    { std::lock_guard<std::mutex> lock(m_Mutex); }
    m_Requested.notify_all();
}

void HapticRepeater::pass() {
    // Puts the full pace back, so a pass that sends nothing leaves 4 ms for the next one.
    const int64_t delayMs = m_DelayMs.exchange(kHapticPassMs);
    if (delayMs >= 1) m_Clock.sleepFor(delayMs);

    const Pending p = current();
    if (p.left != 0 || p.right != 0) {
        if (!m_bPulsingLogged) {
            KLOG_INFO("triggerHapticPulse left: {}, right: {} shaked", p.left, p.right);
            m_bPulsingLogged = true;
        }
        const int64_t ageNs = m_Clock.steadyNs() - p.requestNs;
        if (ageNs < kHapticExpiryNs) {
            const int64_t before = m_Clock.steadyNs();
            m_Commands.triggerHapticPulse(kLeftDevice, int(p.left));
            m_Commands.triggerHapticPulse(kRightDevice, int(p.right));
            // Whole milliseconds spent, truncated: a fast command path keeps
            // the full 4 ms pace.
            const int64_t spentMs = (m_Clock.steadyNs() - before) / kNsPerMs;
            // With 1.9 ms spent, spentMs is 1 and the next pass sleeps 3 ms; from 4 ms on it does
            // not sleep.
            m_DelayMs = spentMs < kHapticPassMs ? kHapticPassMs - spentMs : 0;
        } else if (expire(p.requestNs)) {
            KLOG_INFO("triggerHapticPulse left: {}, right: {} continue unshake duration count:{}", 0, 0,
                      ageNs / kNsPerMs);
        }
    } else if (m_bPulsingLogged) {
        KLOG_INFO("triggerHapticPulse left: {}, right: {} unshaked", p.left, p.right);
        m_bPulsingLogged = false;
    }
}

}  // namespace kelo
