#pragma once
// The transition matrices Phi = I + F dt of InsFilter's two filters, kept as
// the blocks F has (docs/fusion.md); everywhere else Phi is the identity's.
// apply() forms out[j] = sum over k of Phi(j, k) in[k] with the terms in
// increasing k and the structural zeros left out, for whole rows (Phi P) and
// for the entries of one vector (Phi x, and each row of Phi P through Phi's
// rows for (Phi P) Phi'), so that P needs no transpose.
#include "fusion/ins_math.h"

namespace kelo::fusion {

// An entry of Phi as I + F dt forms it: in double, F's float first.
inline float transitionEntry(float f, double dt, bool diagonal = false) {
    return float((diagonal ? 1.0 : 0.0) + double(f) * dt);
}

// The levelling filter: [[I, M], [0, d I]], M the attitude's response to the
// gyro bias. One code for rows and for entries: its blocks are small.
struct LevellingTransition {
    Mat3 m;
    float d;

    template <typename T>
    void apply(const std::array<T, 6>& in, std::array<T, 6>& out) const {
        for (size_t i = 0; i < 3; ++i) {
            out[i] = in[i];
            for (size_t k = 0; k < 3; ++k) addScaled(out[i], m(i, k), in[3 + k]);
        }
        for (size_t i = 3; i < 6; ++i) out[i] = scaled(d, in[i]);
    }
};

// The error-state filter: the identity plus the attitude from the gyro bias,
// the velocity from the attitude (a skew block, zero on its diagonal) and
// from the accelerometer bias, the position from the velocity.
class ErrorStateTransition {
public:
    static constexpr size_t kAttitude = 0, kVelocity = 3, kPosition = 6, kGyroBias = 9, kAccelBias = 12;

    ErrorStateTransition(const Mat3& attitudeFromGyroBias, const Mat3& velocityFromAttitude,
                         const Mat3& velocityFromAccelBias, float positionFromVelocity);

    // Phi's rows over whole rows: each row of out a sum of rows of in.
    void apply(const std::array<Vec<15>, 15>& in, std::array<Vec<15>, 15>& out) const;
    // Phi's rows over one vector's entries, a block of three outputs in the
    // lanes of one vector: each lane sums the terms a single entry sums, in
    // the same order (the skew block's zero diagonal adds an exact zero).
    void apply(const Vec<15>& in, Vec<15>& out) const;

private:
    Mat3 m_AttitudeFromGyroBias, m_VelocityFromAttitude, m_VelocityFromAccelBias;
    float m_PositionFromVelocity;
    // The blocks' columns, a fourth lane of 0.
    std::array<Lanes, 3> m_GyroBiasColumns, m_AttitudeColumns, m_AccelBiasColumns;
};

// P <- Phi P Phi': Phi's rows over P's rows, then each row of the result
// through Phi's rows again.
template <size_t N, typename Transition>
void propagateCovariance(Mat<N, N>& p, const Transition& phi) {
    Mat<N, N> phiP;
    phi.apply(p.m, phiP.m);
    for (size_t i = 0; i < N; ++i) phi.apply(phiP.m[i], p.m[i]);
}

}  // namespace kelo::fusion
