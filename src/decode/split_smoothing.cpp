/*
 * Steadies finished poses with a scalar Kalman filter per component and a hold on positions. Both
 * keep state from call to call, so each tracked device needs its own objects, fed in time order.
 */
#include "decode/split_smoothing.h"

#include <cmath>

namespace kelo::firstgen {
namespace {
constexpr float kMissing = 0.000001f;
constexpr float kPositionQ = 1.0f, kPositionR = 0.06f;
constexpr float kRotationQ = 0.1f, kRotationR = 0.2f;
}  // namespace

float ScalarKalman::update(float m) {
    if (std::fabs(m) < kMissing) return m_Estimate;
    m_Variance += m_Q;
    // With the rotation constants the gain is 0.1 / 0.3 = 0.33 on the first sample and climbs
    // towards 0.5.
    const float k = m_Variance / (m_Variance + m_R);
    m_Estimate += k * (m - m_Estimate);
    m_Variance = (1.0f - k) * m_Variance;
    return m_Estimate;
}

KalmanGroup<3> positionKalman() {
    const ScalarKalman k(kPositionQ, kPositionR);
    return {{k, k, k}};
}

KalmanGroup<4> rotationKalman() {
    const ScalarKalman k(kRotationQ, kRotationR);
    return {{k, k, k, k}};
}

void smooth(KalmanGroup<3>& k, KELOVR::KVector3& v) {
    v.x = k.axes[0].update(v.x);
    v.y = k.axes[1].update(v.y);
    v.z = k.axes[2].update(v.z);
}

void smooth(KalmanGroup<4>& k, KELOVR::KQuaternion& q) {
    q.x = k.axes[0].update(q.x);
    q.y = k.axes[1].update(q.y);
    q.z = k.axes[2].update(q.z);
    q.w = k.axes[3].update(q.w);
}

void StillnessHold::apply(KELOVR::KVector3& p, int64_t nowMs) {
    const float dx = p.x - m_Anchor.x, dy = p.y - m_Anchor.y, dz = p.z - m_Anchor.z;
    // Distance is measured from the anchor, not from the previous sample, so slow drift adds up
    // and ends the hold too.
    if (std::sqrt(dx * dx + dy * dy + dz * dz) > kRadius) {
        m_Anchor = p;
        m_SinceMs = nowMs;
        m_bHeld = false;
    } else if (nowMs - m_SinceMs > kHoldAfterMs) {
        m_bHeld = true;
        p = m_Anchor;
    }
}

}  // namespace kelo::firstgen
