/*
 * Decides which fix reaches the fused filter, pulls the filters' yaw to the optical heading and
 * smooths the heading offset. selectFusedFix proposes a fix, and stillnessTest and jumpGate can
 * then clear its valid flag before the filter step. predictFused runs after that step, and its
 * result is the reference for the next call's choice and gate. The counters and flags in
 * GroupFusionState carry over between calls, so their limits count calls, not time.
 */
#include "fusion/group_fusion.h"

#include <cmath>
#include <numbers>

#include "fusion/sensor_geometry.h"

namespace kelo::fusion {
namespace {
constexpr double kPi = std::numbers::pi;
constexpr float kNoCandidate = 1e17f;
constexpr double kStillRateSquared = 0.001;  // (rad/s)^2
constexpr uint8_t kStillCallsBeforeFlag = 240;
constexpr uint8_t kGateArmCalls = 120;
constexpr uint8_t kGateRejections = 20;
constexpr float kGateJumpSquared = 0.0004f;  // (2 cm)^2
constexpr int kLookAheadMs = 9;
constexpr double kHeadingGain = 4.0;          // a quarter per optical heading
constexpr float kOffsetJumpDegrees = 10.0f;
constexpr uint8_t kJumpsBeforeReseed = 40;
constexpr float kSmootherQ = 0.0001f;
constexpr float kSmootherR = 9.0f;
// Visiting order of the groups: the centre group first.
constexpr std::array<size_t, 3> kCandidateOrder{1, 0, 2};

double toDegrees(float radians) { return double(radians * 180.0f) / kPi; }
}  // namespace

GroupFusionState initialGroupFusionState() {
    GroupFusionState s{};
    s.smoother.q = kSmootherQ;
    s.smoother.r = kSmootherR;
    return s;
}

void selectFusedFix(const GroupFusionState& state, const std::array<InsOutput, 3>& groupOutputs,
                    const std::array<InsMeasurement, 3>& groups, const InsOutput& fusedOutput,
                    const ImuSample& imu, InsMeasurement& fused) {
    const Quat qF = outputQuat(fusedOutput);
    float best = kNoCandidate;
    for (size_t k : kCandidateOrder) {
        const Vec3 candidate = add(groupOutputs[k].position, rotate(qF, geometry::kGroupOffsets[k]));
        const float distance = squaredNorm(subtract(candidate, state.predicted.position));
        // The strict comparison gives a tie to the group visited first. When no group is valid,
        // fused keeps its earlier position and flag.
        if (best > distance && groups[k].valid) {
            best = distance;
            fused.position = candidate;
            fused.valid = 1;
        }
    }
    fused.specificForce = imu.specificForce;
    fused.angularRate = imu.angularRate;
}

void stillnessTest(GroupFusionState& state, const Vec3& rate, InsMeasurement& fused) {
    if (double(squaredNorm(rate)) < kStillRateSquared) {
        const uint8_t before = state.stillCount++;
        // before is the count without this call, so the flag comes on at the 242nd quiet call in a
        // row (241 > 240). The reset keeps the 8-bit count from wrapping.
        if (before > kStillCallsBeforeFlag) {
            state.still = 1;
            state.stillCount = 0;
        }
    } else {
        state.still = 0;
        state.stillCount = 0;
    }
    if (state.still) fused.valid = 0;
}

void jumpGate(GroupFusionState& state, InsMeasurement& fused) {
    const float e = squaredNorm(subtract(fused.position, state.predicted.position));
    if (!state.gateArmed) {
        const uint8_t before = state.gateCount++;
        if (before > kGateArmCalls) {
            state.gateArmed = 1;
            state.gateCount = 0;
        }
    } else if (e > kGateJumpSquared) {
        const uint8_t before = state.gateCount++;
        // In a run of far positions, the first 21 calls lose their fix; the 22nd disarms the gate
        // and leaves the flag alone, which lets a lasting move through. The next 122 calls then
        // pass unchecked.
        if (before > kGateRejections) {
            state.gateCount = 0;
            state.gateArmed = 0;
        } else {
            fused.valid = 0;
        }
    } else {
        state.gateCount = 0;
    }
}

void predictFused(GroupFusionState& state, const InsFilter& fused, double dt) {
    state.predicted = fused.nav;
    const Increments increments = fused.increments;
    predictAhead(state.predicted, increments, kLookAheadMs, dt);
}

void correctHeadings(std::array<AirFilter, 4>& filters, const std::array<InsOutput, 4>& outputs,
                     float headingDegrees) {
    for (size_t i = 0; i < filters.size(); ++i) {
        const float delta = float((double(headingDegrees) * kPi / 180.0 - double(outputs[i].euler[2])) / kHeadingGain);
        NavState nav = filters[i].ins.nav;
        // Multiplying from the left turns about the tracking frame's z axis, not the body's. With
        // a heading of 90 degrees and a yaw of 1.3708 rad, delta is (1.5708 - 1.3708) / 4 = 0.05
        // rad.
        nav.q = multiply(rotationQuat({0.0f, 0.0f, delta}), nav.q);
        filters[i].ins.nav = nav;
    }
}

Quat headsetInTrackingAxes(const Quat& d) { return {d.w, d.x, -d.z, d.y}; }

float smoothHeadingOffset(GroupFusionState& state, const Quat& fusedAttitude, const Quat& headset) {
    float h = float(toDegrees(yaw(fusedAttitude)) - toDegrees(yaw(headsetInTrackingAxes(headset))));
    if (h < -180.0f)
        h += 360.0f;
    else if (h > 180.0f)
        h -= 360.0f;

    const float previous = state.previousOffsetDegrees;
    float c = h;
    // Moves c to the turn nearest the previous offset: with previous 175 and h -179, c becomes
    // 181, a step of 6 degrees and not -354.
    if (c - previous > 180.0f)
        c -= 360.0f;
    else if (c - previous < -180.0f)
        c += 360.0f;

    ScalarKalman& s = state.smoother;
    if (std::fabs(c - previous) > kOffsetJumpDegrees) {
        state.jumpCount += 1;
        if (state.jumpCount > kJumpsBeforeReseed) {
            // The 41st jump in a row restarts the smoother at h. With p at 0 the gain below is
            // 0.0001 / 9.0001, about 0.00001, so x stays practically at h in this call.
            s.x = h;
            s.p = 0.0f;
            state.jumpCount = 0;
        }
    } else {
        state.jumpCount = 0;
    }
    s.pPredicted = s.p + s.q;
    s.k = s.pPredicted / (s.pPredicted + s.r);
    s.x = s.x + s.k * (c - s.x);
    s.p = (1.0f - s.k) * s.pPredicted;
    state.previousOffsetDegrees = s.x;
    return s.x;
}

}  // namespace kelo::fusion
