/*
 * Limits lines by windows that open at the first line admitted, not on a fixed clock grid. Each
 * public method collects the held-back count under the mutex through takeEnded, which zeroes it,
 * and hands it to summarise after unlocking. A count is therefore reported by one caller only.
 */
#include "base/log_limiter.h"

#include "base/logging.h"

namespace kelo::log {

LogLimiter::LogLimiter(std::string label, int burst, int64_t windowMs, spdlog::level::level_enum level)
    : m_Label(std::move(label)), m_Burst(burst), m_WindowMs(windowMs), m_Level(level) {}

uint64_t LogLimiter::takeEnded(int64_t nowMs, bool force) {
    // A 1000 ms window opened at 5000 still holds at 5999 and ends at 6000.
    if (!m_WindowOpen || (!force && nowMs - m_WindowStartMs < m_WindowMs)) return 0;
    m_WindowOpen = false;
    const uint64_t heldBack = m_HeldBack;
    m_HeldBack = 0;
    return heldBack;
}

bool LogLimiter::admit(int64_t nowMs) {
    uint64_t heldBack = 0;
    bool write = false;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        heldBack = takeEnded(nowMs, false);
        if (!m_WindowOpen) {
            m_WindowOpen = true;
            m_WindowStartMs = nowMs;
            m_Written = 0;
        }
        // With a burst of 5, the sixth line in a window is the first held back.
        write = m_Written < m_Burst;
        if (write) {
            ++m_Written;
        } else {
            ++m_HeldBack;
        }
    }
    // Written outside the lock: the log's sinks may block on a file.
    summarise(heldBack);
    return write;
}

void LogLimiter::flush(int64_t nowMs) {
    uint64_t heldBack = 0;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        heldBack = takeEnded(nowMs, false);
    }
    summarise(heldBack);
}

void LogLimiter::reset() {
    uint64_t heldBack = 0;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // With force set the time is not looked at, so 0 serves.
        heldBack = takeEnded(0, true);
    }
    summarise(heldBack);
}

void LogLimiter::summarise(uint64_t heldBack) const {
    if (heldBack == 0) return;
    KELO_LOG(m_Level, "{} more of \"{}\" within {:g} s not written", heldBack, m_Label,
             double(m_WindowMs) / 1000.0);
}

}  // namespace kelo::log
