#pragma once
// Fusion of the three group filters into the fused head filter: the choice
// of its fix, the stillness test and the jump gate that withhold it, the
// look-ahead of its state, and the optical heading's pull on every filter's
// yaw with the smoothing of the heading offset.
#include <array>
#include <cstdint>

#include "fusion/air_head_driver.h"

namespace kelo::fusion {

struct ScalarKalman {
    float p, pPredicted, x, k;
    float q, r;
};

// State that lives between calls.
struct GroupFusionState {
    NavState predicted;  // the fused filter's state 9 ms ahead of the last call
    uint8_t stillCount;
    uint8_t still;
    uint8_t gateCount;
    uint8_t gateArmed;
    ScalarKalman smoother;
    float previousOffsetDegrees;
    uint8_t jumpCount;
};

// Zero, with the smoother's constant noises.
GroupFusionState initialGroupFusionState();

// The headset's inertial sample as the stages read it.
struct ImuSample {
    Vec3 specificForce;
    Vec3 angularRate;
    Quat orientation;  // w, x, y, z as delivered
};

// Candidate selection: the fused measurement's fix is the valid group
// candidate nearest to the predicted position (groups visited 2, 1, 3).
void selectFusedFix(const GroupFusionState& state, const std::array<InsOutput, 3>& groupOutputs,
                    const std::array<InsMeasurement, 3>& groups, const InsOutput& fusedOutput,
                    const ImuSample& imu, InsMeasurement& fused);
// A head still for long enough gets no fused fix.
void stillnessTest(GroupFusionState& state, const Vec3& angularRate, InsMeasurement& fused);
// A fix that jumps from the predicted position is withheld for a while.
void jumpGate(GroupFusionState& state, InsMeasurement& fused);
// The fused filter's state, extrapolated 9 ms from its last increments.
void predictFused(GroupFusionState& state, const InsFilter& fused, double dt);

// A quarter of each filter's yaw error to the optical heading is removed.
void correctHeadings(std::array<AirFilter, 4>& filters, const std::array<InsOutput, 4>& outputs,
                     float headingDegrees);
// One optical heading's step of the smoothed offset between the fused yaw and
// the headset's yaw; returns the smoothed offset in degrees.
float smoothHeadingOffset(GroupFusionState& state, const Quat& fusedAttitude, const Quat& headset);

// The headset's quaternion in the tracking frame's axes.
Quat headsetInTrackingAxes(const Quat& delivered);

}  // namespace kelo::fusion
