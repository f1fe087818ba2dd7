#pragma once
// Keeps one kind of log line from flooding the log. In each window (one second
// unless given) the first few lines are written; the rest are only counted,
// and once the window is over one summary line says how many were held back:
//
//     log::LogLimiter m_Garbage{"Unkown UDP Lenth and Type"};
//     ...
//     if (m_Garbage.admit(clock.steadyMs())) KLOG_WARN("Unkown UDP Lenth and Type");
//
// The summary of a window is written by the first admit or flush after it,
// before admit answers, so it comes ahead of the next written line. A caller
// that may go quiet calls flush now and then (for instance on each pass of its
// loop) so the last count is not held back until the next line. One limiter
// per kind of line; any thread may use it.
#include <cstdint>
#include <mutex>
#include <string>

#include <spdlog/spdlog.h>

namespace kelo::log {

class LogLimiter {
public:
    static constexpr int kDefaultBurst = 5;
    static constexpr int64_t kDefaultWindowMs = 1000;

    // label names the lines in the summary, which is written at level.
    explicit LogLimiter(std::string label, int burst = kDefaultBurst, int64_t windowMs = kDefaultWindowMs,
                        spdlog::level::level_enum level = spdlog::level::warn);

    // One line of this kind at steady time nowMs: true when it is to be
    // written, false when it is only counted.
    bool admit(int64_t nowMs);
    // Writes the summary of a window that has ended by nowMs.
    void flush(int64_t nowMs);
    // Writes the summary of what is held back, whether or not its window has
    // ended, and starts afresh: the next line is written.
    void reset();

private:
    // Under m_Mutex: the count held back in a window that has ended (or
    // every window when force), which starts a new one.
    uint64_t takeEnded(int64_t nowMs, bool force);
    void summarise(uint64_t heldBack) const;

    const std::string m_Label;
    const int m_Burst;
    const int64_t m_WindowMs;
    const spdlog::level::level_enum m_Level;

    std::mutex m_Mutex;
    bool m_WindowOpen = false;
    int64_t m_WindowStartMs = 0;
    int m_Written = 0;
    uint64_t m_HeldBack = 0;
};

}  // namespace kelo::log
