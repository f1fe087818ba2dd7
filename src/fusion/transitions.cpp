/*
 * Applies the error-state filter's transition in two forms that must give the same sums: one
 * combines whole covariance rows, the other takes a single 15-entry vector with four-lane
 * arithmetic. propagateCovariance runs the row form first, then the vector form on each resulting
 * row. Both add terms in increasing column order, since reordering single-precision sums could
 * change the rounding.
 */
#include "fusion/transitions.h"

namespace kelo::fusion {
namespace {
std::array<Lanes, 3> columnsOf(const Mat3& b) {
    std::array<Lanes, 3> columns;
    for (size_t k = 0; k < 3; ++k) columns[k] = Lanes{b(0, k), b(1, k), b(2, k), 0.0f};
    return columns;
}
}  // namespace

ErrorStateTransition::ErrorStateTransition(const Mat3& attitudeFromGyroBias, const Mat3& velocityFromAttitude,
                                           const Mat3& velocityFromAccelBias, float positionFromVelocity)
    : m_AttitudeFromGyroBias(attitudeFromGyroBias),
      m_VelocityFromAttitude(velocityFromAttitude),
      m_VelocityFromAccelBias(velocityFromAccelBias),
      m_PositionFromVelocity(positionFromVelocity),
      m_GyroBiasColumns(columnsOf(attitudeFromGyroBias)),
      m_AttitudeColumns(columnsOf(velocityFromAttitude)),
      m_AccelBiasColumns(columnsOf(velocityFromAccelBias)) {}

// in and out must be distinct: out's attitude row 0 is written before later passes read in's
// attitude row 0.
void ErrorStateTransition::apply(const std::array<Vec<15>, 15>& in, std::array<Vec<15>, 15>& out) const {
    for (size_t i = 0; i < 3; ++i) {
        Vec<15>& a = out[kAttitude + i];
        a = in[kAttitude + i];
        for (size_t k = 0; k < 3; ++k) addScaled(a, m_AttitudeFromGyroBias(i, k), in[kGyroBias + k]);

        Vec<15>& v = out[kVelocity + i];
        // Skips the zero diagonal: row 0 uses columns 1 and 2, row 1 uses 0 and 2, row 2 uses 0
        // and 1.
        const size_t first = i == 0 ? 1 : 0, second = i == 2 ? 1 : 2;  // the skew's two columns
        v = scaled(m_VelocityFromAttitude(i, first), in[kAttitude + first]);
        addScaled(v, m_VelocityFromAttitude(i, second), in[kAttitude + second]);
        addTerm(v, in[kVelocity + i]);
        for (size_t k = 0; k < 3; ++k) addScaled(v, m_VelocityFromAccelBias(i, k), in[kAccelBias + k]);

        Vec<15>& p = out[kPosition + i];
        p = scaled(m_PositionFromVelocity, in[kVelocity + i]);
        addTerm(p, in[kPosition + i]);
    }
    for (size_t i = kGyroBias; i < 15; ++i) out[i] = in[i];
}

void ErrorStateTransition::apply(const Vec<15>& in, Vec<15>& out) const {
    const float* x = in.data();
    Lanes attitude = loadLanes(x + kAttitude);
    for (size_t k = 0; k < 3; ++k) attitude += m_GyroBiasColumns[k] * x[kGyroBias + k];
    Lanes velocity = m_AttitudeColumns[0] * x[kAttitude];
    for (size_t k = 1; k < 3; ++k) velocity += m_AttitudeColumns[k] * x[kAttitude + k];
    velocity += loadLanes(x + kVelocity);
    for (size_t k = 0; k < 3; ++k) velocity += m_AccelBiasColumns[k] * x[kAccelBias + k];
    const Lanes position = m_PositionFromVelocity * loadLanes(x + kVelocity) + loadLanes(x + kPosition);
    // The second load starts at 11 because four floats from 12 would run past entry 14; the two
    // loads overlap at 11 and 12, which hold the same unchanged biases.
    const Lanes biases = loadLanes(x + kGyroBias), lastBiases = loadLanes(x + 11);

    // Each block's fourth lane lands on the next block's first entry, which
    // the next store then writes.
    float* y = out.data();
    // Stores must go in ascending order, or a block's stray fourth lane would overwrite a finished
    // entry.
    storeLanes(y + kAttitude, attitude);
    storeLanes(y + kVelocity, velocity);
    storeLanes(y + kPosition, position);
    storeLanes(y + kGyroBias, biases);
    storeLanes(y + 11, lastBiases);
}

}  // namespace kelo::fusion
