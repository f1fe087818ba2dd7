#include "decode/pack_loss_statistics.h"

#include <algorithm>

namespace kelo {
namespace {
constexpr unsigned kStatusNoFlagBit = 2;
}

bool PackLossStatistics::update(uint8_t sequence, uint8_t sequence2, uint8_t status) {
    if (sequence == m_LastSequence) {
        m_bUpdated = false;
    } else {
        if (m_Total == 0) {
            m_LastSequence = uint8_t(sequence - 1);
            m_LastSequence2 = uint8_t(sequence2 - 1);
        }
        m_bUpdated = true;
        const uint32_t lost = uint8_t(sequence - m_LastSequence - 1);
        uint32_t lost2 = uint8_t(sequence2 - m_LastSequence2 - 1);
        if (lost2 > kMaxPlausibleLost2) lost2 = 0;
        m_LostSum += lost;
        m_Lost2Sum += lost2;
        m_Total += 1 + lost;
        m_Flag = ((status >> kStatusNoFlagBit) & 1u) ? 0 : 1;
        m_Sample.lost = int32_t(lost);
        m_Sample.flag = int32_t(m_Flag);
        m_Sample.lost2 = int32_t(lost2);
        m_Sample.lostDifference = lost > lost2 ? float(lost - lost2) : 0.0f;
    }
    m_LastSequence = sequence;
    m_LastSequence2 = sequence2;
    return m_bUpdated;
}

void RunStatisticsAccumulator::add(const StatisticsSample& s) {
    RunStatistics& r = m_Statistics;
    if (!m_bSeeded) {
        m_bSeeded = true;
        r.minimum = r.maximum = r.sum = s;
        return;
    }
    // The sums wrap like the unsigned counters they are rather than overflow.
    auto wrapAdd = [](int32_t& sum, int32_t value) { sum = int32_t(uint32_t(sum) + uint32_t(value)); };
    wrapAdd(r.sum.lost, s.lost);
    wrapAdd(r.sum.flag, s.flag);
    wrapAdd(r.sum.lost2, s.lost2);
    r.sum.lostDifference += s.lostDifference;
    r.sum.feedMilliseconds += s.feedMilliseconds;
    r.sum.positionDistance += s.positionDistance;
    r.minimum.lost = std::min(r.minimum.lost, s.lost);
    r.minimum.flag = std::min(r.minimum.flag, s.flag);
    r.minimum.lost2 = std::min(r.minimum.lost2, s.lost2);
    r.minimum.lostDifference = std::min(r.minimum.lostDifference, s.lostDifference);
    r.minimum.feedMilliseconds = std::min(r.minimum.feedMilliseconds, s.feedMilliseconds);
    r.minimum.positionDistance = std::min(r.minimum.positionDistance, s.positionDistance);
    r.maximum.lost = std::max(r.maximum.lost, s.lost);
    r.maximum.flag = std::max(r.maximum.flag, s.flag);
    r.maximum.lost2 = std::max(r.maximum.lost2, s.lost2);
    r.maximum.lostDifference = std::max(r.maximum.lostDifference, s.lostDifference);
    r.maximum.feedMilliseconds = std::max(r.maximum.feedMilliseconds, s.feedMilliseconds);
    r.maximum.positionDistance = std::max(r.maximum.positionDistance, s.positionDistance);
    ++r.count;
}

}  // namespace kelo
