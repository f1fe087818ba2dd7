#pragma once
// What the browser view says about the stream beside the record: how many
// records the library has handed out, at what rate, and whether they stopped.
#include <chrono>
#include <cstdint>

namespace kelodev {

class StreamStatus {
public:
    using Clock = std::chrono::steady_clock;
    // Without a new record for this long the stream is stale.
    static constexpr double kStaleSeconds = 2.0;

    // count: the records seen so far (the new-data callback's count).
    void update(uint64_t count, Clock::time_point now);

    uint64_t records() const { return m_Count; }
    double recordsPerSecond() const { return m_Rate; }
    // Seconds since the last new record; negative before the first one.
    double secondsSinceRecord(Clock::time_point now) const;
    bool stale(Clock::time_point now) const;

private:
    uint64_t m_Count = 0;
    uint64_t m_RateCount = 0;
    double m_Rate = 0;
    bool m_Started = false;
    bool m_AnyRecord = false;
    Clock::time_point m_RateStart{};
    Clock::time_point m_LastRecord{};
};

}  // namespace kelodev
