#pragma once
// The smoothing of the split frames' finished poses (second layout class):
// a scalar Kalman filter per component and a hold that pins a position that
// has stayed within a millimetre for 1.5 s.
#include <array>
#include <cstddef>
#include <cstdint>

#include "kelo/kelo_math.h"

namespace kelo::firstgen {

class ScalarKalman {
public:
    ScalarKalman(float processNoise, float measurementNoise) : m_Q(processNoise), m_R(measurementNoise) {}
    // A measurement of (almost) exactly 0 is taken as missing: the estimate stands.
    float update(float measurement);

private:
    float m_Q, m_R;
    float m_Estimate = 0.0f;
    float m_Variance = 0.0f;
};

template <size_t N>
struct KalmanGroup {
    std::array<ScalarKalman, N> axes;
};

KalmanGroup<3> positionKalman();
KalmanGroup<4> rotationKalman();
void smooth(KalmanGroup<3>& k, KELOVR::KVector3& v);
void smooth(KalmanGroup<4>& k, KELOVR::KQuaternion& q);

class StillnessHold {
public:
    static constexpr float kRadius = 0.001f;   // m
    static constexpr int64_t kHoldAfterMs = 1500;

    explicit StillnessHold(int64_t nowMs) : m_SinceMs(nowMs) {}
    void apply(KELOVR::KVector3& position, int64_t nowMs);
    bool held() const { return m_bHeld; }

private:
    KELOVR::KVector3 m_Anchor{0.0f, 0.0f, 0.0f};
    bool m_bHeld = true;
    int64_t m_SinceMs;
};

}  // namespace kelo::firstgen
