#pragma once
// Packet-loss bookkeeping of one hand on the first-generation hand path, and
// the run statistics accumulated from its samples (bLogPackLost).
#include <cstdint>
#include <string>

#include "kelo/kelo_data.h"

namespace kelo {

class PackLossStatistics {
public:
    // Second-sequence gaps above this are treated as a restart, not a loss.
    static constexpr uint32_t kMaxPlausibleLost2 = 200;

    // One hand frame: sequence (byte 24), second sequence (byte 59) and
    // status (byte 23). True when the frame advanced the sequence; the
    // sample's loss fields are then rewritten.
    bool update(uint8_t sequence, uint8_t sequence2, uint8_t status);

    StatisticsSample& sample() { return m_Sample; }
    const StatisticsSample& sample() const { return m_Sample; }
    uint32_t lostSum() const { return m_LostSum; }
    uint32_t lost2Sum() const { return m_Lost2Sum; }
    uint32_t total() const { return m_Total; }
    uint32_t flag() const { return m_Flag; }
    bool updated() const { return m_bUpdated; }

private:
    StatisticsSample m_Sample;
    uint8_t m_LastSequence = 0;
    uint8_t m_LastSequence2 = 0;
    uint32_t m_LostSum = 0;
    uint32_t m_Lost2Sum = 0;
    uint32_t m_Total = 0;
    uint32_t m_Flag = 0;
    bool m_bUpdated = false;
};

// lost in percent of total, 0 while nothing was counted (never 0/0).
float lossPercent(uint32_t lost, uint32_t total);

// The statistics file's line for the frame just counted: tag ('L' or 'R'),
// sequence, second-sequence losses so far, flag, this frame's second-sequence
// loss and the loss rate in percent.
std::string packLossLine(char tag, uint8_t sequence, const PackLossStatistics& statistics);

// Field-wise minimum, maximum and sum; the first sample seeds all three and
// is not counted.
class RunStatisticsAccumulator {
public:
    void add(const StatisticsSample& sample);
    const RunStatistics& statistics() const { return m_Statistics; }

private:
    RunStatistics m_Statistics;
    bool m_bSeeded = false;
};

}  // namespace kelo
