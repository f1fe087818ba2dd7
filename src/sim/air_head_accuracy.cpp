/*
 * Accumulates position and heading errors one sample at a time, keeping the summary current so
 * that it can be read at any point, even before the first sample.
 */
#include "sim/air_head_accuracy.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kelo::sim {

V3 trackingPointOf(const HeadData& head) {
    return {double(head.position.x), double(head.position.z), double(head.position.y) + head.originPosition.y};
}

void AirHeadAccuracyMeter::addPosition(const V3& truth, const V3& measured) {
    const double error = length(measured - truth);
    m_SquaredSum += error * error;
    ++m_Result.positions;
    // Recomputed from the running sum: errors of 3 and 4 mm give sqrt(25 / 2), about 3.5 mm.
    m_Result.rmsPositionError = std::sqrt(m_SquaredSum / double(m_Result.positions));
    m_Result.maxPositionError = std::max(m_Result.maxPositionError, error);
}

void AirHeadAccuracyMeter::addHeadingOffset(double truth, double measured) {
    // The offset is not bounded to a half turn: compare it modulo a turn.
    double error = std::remainder(measured - truth, 2.0 * std::numbers::pi);
    ++m_Result.headings;
    m_Result.lastHeadingError = error;
    m_Result.maxHeadingError = std::max(m_Result.maxHeadingError, std::fabs(error));
}

AirHeadAccuracy AirHeadAccuracyMeter::result() const { return m_Result; }

}  // namespace kelo::sim
