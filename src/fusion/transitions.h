#pragma once
// The transition matrices Phi = I + F dt of InsFilter's two filters, kept as
// the blocks F has (docs/fusion.md); everywhere else Phi is the identity's.
// apply() forms out[j] = sum over k of Phi(j, k) in[k] with the terms in
// increasing k and the structural zeros left out, for single values and for
// whole rows alike, so Phi x, Phi P (P's rows) and (Phi P) Phi' (each row of
// Phi P through Phi's rows) share one code and P needs no transpose.
#include "fusion/ins_math.h"

namespace kelo::fusion {

// An entry of Phi as I + F dt forms it: in double, F's float first.
inline float transitionEntry(float f, double dt, bool diagonal = false) {
    return float((diagonal ? 1.0 : 0.0) + double(f) * dt);
}

// The levelling filter: [[I, M], [0, d I]], M the attitude's response to the
// gyro bias.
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
struct ErrorStateTransition {
    Mat3 attitudeFromGyroBias;
    Mat3 velocityFromAttitude;
    Mat3 velocityFromAccelBias;
    float positionFromVelocity;

    static constexpr size_t kAttitude = 0, kVelocity = 3, kPosition = 6, kGyroBias = 9, kAccelBias = 12;

    template <typename T>
    void apply(const std::array<T, 15>& in, std::array<T, 15>& out) const {
        for (size_t i = 0; i < 3; ++i) {
            T& a = out[kAttitude + i];
            a = in[kAttitude + i];
            for (size_t k = 0; k < 3; ++k) addScaled(a, attitudeFromGyroBias(i, k), in[kGyroBias + k]);

            T& v = out[kVelocity + i];
            const size_t first = i == 0 ? 1 : 0, second = i == 2 ? 1 : 2;  // the skew's two columns
            v = scaled(velocityFromAttitude(i, first), in[kAttitude + first]);
            addScaled(v, velocityFromAttitude(i, second), in[kAttitude + second]);
            addTerm(v, in[kVelocity + i]);
            for (size_t k = 0; k < 3; ++k) addScaled(v, velocityFromAccelBias(i, k), in[kAccelBias + k]);

            T& p = out[kPosition + i];
            p = scaled(positionFromVelocity, in[kVelocity + i]);
            addTerm(p, in[kPosition + i]);
        }
        for (size_t i = kGyroBias; i < 15; ++i) out[i] = in[i];
    }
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
