#pragma once
// The Air head's per-filter driver: what one filter takes in and gives out
// per call, and the step that runs its warm-up, its updates and its
// degradation without fixes.
#include <cstdint>

#include "fusion/ins_filter.h"

namespace kelo::fusion {

struct InsMeasurement {
    Vec3 position;       // tracking frame: a group fix, or the chosen candidate for the fused filter
    Vec3 specificForce;  // m/s^2, body frame
    Vec3 angularRate;    // rad/s, body frame
    uint8_t spare;
    uint8_t valid;       // 1 when position is a fix of this call
};

struct InsOutput {
    Vec3 position;
    float qx, qy, qz, qw;
    Vec3 velocity;
    Vec3 rate;   // angular rate of the step, unscaled
    Vec3 euler;  // e0, e1, e2 of the quaternion; e2 is the yaw
};
static_assert(sizeof(InsOutput) == 16 * sizeof(float), "InsOutput is 16 floats");

// Position 0, identity quaternion, everything else 0.
InsOutput initialInsOutput();

// An InsFilter with the Air head driver's trailing field.
struct AirFilter {
    InsFilter ins;
    uint8_t lastValid;  // valid flag of the last step
};

// Steps without a fix that still integrate before the output freezes.
inline constexpr int32_t kAirCoastSteps = 2;

void filterStep(AirFilter& filter, const InsMeasurement& measurement, InsOutput& output, double dt);
// eskfStep, then the nominal state into the output.
void navUpdate(InsFilter& filter, InsOutput& output, double dt);

// Output quaternion as (w, x, y, z).
Quat outputQuat(const InsOutput& output);

}  // namespace kelo::fusion
