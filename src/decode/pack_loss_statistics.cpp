/*
 * Counts lost hand frames from gaps in two 8-bit sequence numbers and folds per-frame samples into
 * run-wide minimum, maximum and sum. update() keeps the running totals and rewrites the loss
 * fields of its sample; packLossLine() formats the state that call left behind, so it belongs
 * after it. The accumulator takes whatever sample it is handed.
 */
#include "decode/pack_loss_statistics.h"

#include <algorithm>
#include <cstdio>

namespace kelo {
namespace {
// Applies op(field of into, same field of sample) to the six fields.
template <typename Op>
void forEachField(StatisticsSample& into, const StatisticsSample& sample, Op op) {
    op(into.lost, sample.lost);
    op(into.flag, sample.flag);
    op(into.lost2, sample.lost2);
    op(into.lostDifference, sample.lostDifference);
    op(into.feedMilliseconds, sample.feedMilliseconds);
    op(into.positionDistance, sample.positionDistance);
}

// The integer sums wrap like the unsigned counters they are rather than
// overflow; the float sums add plainly.
int32_t addWrapping(int32_t sum, int32_t value) { return int32_t(uint32_t(sum) + uint32_t(value)); }
float addWrapping(float sum, float value) { return sum + value; }
constexpr unsigned kStatusNoFlagBit = 2;
}

bool PackLossStatistics::update(uint8_t sequence, uint8_t sequence2, uint8_t status) {
    if (sequence == m_LastSequence) {
        m_bUpdated = false;
    } else {
        // The first counted frame pretends its predecessor was one behind, so it shows no loss
        // whatever number it starts at.
        if (m_Total == 0) {
            m_LastSequence = uint8_t(sequence - 1);
            m_LastSequence2 = uint8_t(sequence2 - 1);
        }
        m_bUpdated = true;
        // The cast to 8 bits carries the gap across the wrap: last 254, now 2 gives 3, for 255, 0
        // and 1.
        const uint32_t lost = uint8_t(sequence - m_LastSequence - 1);
        uint32_t lost2 = uint8_t(sequence2 - m_LastSequence2 - 1);
        // A repeated second number gives a gap of 255, so this cap also turns a repeat into no
        // loss.
        if (lost2 > kMaxPlausibleLost2) lost2 = 0;
        m_LostSum += lost;
        m_Lost2Sum += lost2;
        m_Total += 1 + lost;
        m_Flag = ((status >> kStatusNoFlagBit) & 1u) ? 0 : 1;
        m_Sample.lost = int32_t(lost);
        m_Sample.flag = int32_t(m_Flag);
        m_Sample.lost2 = int32_t(lost2);
        // Both are unsigned; subtracting a larger lost2 would wrap to a huge value.
        m_Sample.lostDifference = lost > lost2 ? float(lost - lost2) : 0.0f;
    }
    m_LastSequence = sequence;
    m_LastSequence2 = sequence2;
    return m_bUpdated;
}

float lossPercent(uint32_t lost, uint32_t total) { return total ? float(lost) * 100.0f / float(total) : 0.0f; }

std::string packLossLine(char tag, uint8_t sequence, const PackLossStatistics& st) {
    const float rate = lossPercent(st.lost2Sum(), st.total());
    char line[96];
    const int n = std::snprintf(line, sizeof line, "%c %3d %5d %3d %3d %6.3f%%\n", tag, int(sequence),
                                int(st.lost2Sum()), int(st.flag()), int(st.sample().lost2), double(rate));
    // snprintf returns the untruncated length, so it is clamped to the 95 characters that fit; a
    // negative error result gives an empty line.
    return std::string(line, n > 0 ? size_t(std::min<int>(n, int(sizeof line) - 1)) : 0);
}

void RunStatisticsAccumulator::add(const StatisticsSample& s) {
    RunStatistics& r = m_Statistics;
    if (!m_bSeeded) {
        m_bSeeded = true;
        r.minimum = r.maximum = r.sum = s;
        return;
    }
    forEachField(r.sum, s, [](auto& sum, auto value) { sum = addWrapping(sum, value); });
    forEachField(r.minimum, s, [](auto& low, auto value) { low = std::min(low, value); });
    forEachField(r.maximum, s, [](auto& high, auto value) { high = std::max(high, value); });
    ++r.count;
}

}  // namespace kelo
