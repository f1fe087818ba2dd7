#include "stream_status.h"

namespace kelodev {
namespace {
// The rate is counted over windows this long: steady enough to read, quick
// enough to fall to zero soon after the records stop.
constexpr double kRateWindowSeconds = 0.5;

double seconds(StreamStatus::Clock::duration d) { return std::chrono::duration<double>(d).count(); }
}  // namespace

void StreamStatus::update(uint64_t count, Clock::time_point now) {
    if (!m_Started) {
        m_Started = true;
        m_RateStart = now;
        m_RateCount = count;
        m_Count = count;
        // Records counted before the first look arrived just now, as far as
        // anyone can tell: they are not stale.
        if (count > 0) {
            m_AnyRecord = true;
            m_LastRecord = now;
        }
        return;
    }
    if (count != m_Count) {
        m_AnyRecord = true;
        m_LastRecord = now;
        m_Count = count;
    }
    double window = seconds(now - m_RateStart);
    if (window >= kRateWindowSeconds) {
        m_Rate = double(m_Count - m_RateCount) / window;
        m_RateCount = m_Count;
        m_RateStart = now;
    }
}

double StreamStatus::secondsSinceRecord(Clock::time_point now) const {
    return m_AnyRecord ? seconds(now - m_LastRecord) : -1.0;
}

bool StreamStatus::stale(Clock::time_point now) const {
    return !m_AnyRecord || secondsSinceRecord(now) > kStaleSeconds;
}

}  // namespace kelodev
