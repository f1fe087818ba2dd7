/*
 * Derives everything the headset's inertial unit would measure from six sine curves for the head
 * point and the angles. The inertial unit's position follows from the head point and the attitude,
 * and differences of those over time give acceleration and angular rate. Because each value is a
 * function of time alone, times may be asked for in any order.
 */
#include "sim/air_head_path.h"

#include "fusion/sensor_geometry.h"

namespace kelo::sim {
namespace {
constexpr double kStandardGravity = 9.806;
constexpr double kPositionStep = 1e-3;  // s, second difference of the position
constexpr double kAttitudeStep = 1e-5;  // s, first difference of the attitude
constexpr double kDegree = 0.017453292519943295;

V3 toV3(const fusion::Vec3& v) { return {double(v[0]), double(v[1]), double(v[2])}; }
}  // namespace

V3 headPointInBody() {
    return toV3(fusion::geometry::kLeverArmGroup2) + toV3(fusion::geometry::kOffsetGroup2);
}

M3 AirHeadPath::attitudeAt(double t) const { return rotationFromAngles(yaw.value(t), pitch.value(t), roll.value(t)); }

V3 AirHeadPath::headPointAt(double t) const { return {x.value(t), y.value(t), z.value(t)}; }

// The curves describe the head point, so the rotated body offset is taken off to reach the
// inertial unit. Turning the head therefore moves the unit and adds to its acceleration.
V3 AirHeadPath::imuPositionAt(double t) const { return headPointAt(t) - attitudeAt(t) * headPointInBody(); }

AirHeadTruth AirHeadPath::at(double t) const {
    AirHeadTruth truth;
    truth.time = t;
    truth.headPoint = headPointAt(t);
    truth.attitude = attitudeAt(t);
    truth.imuPosition = imuPositionAt(t);

    const double h = kPositionStep;
    const V3 acceleration =
        (1.0 / (h * h)) * (imuPositionAt(t + h) - 2.0 * truth.imuPosition + imuPositionAt(t - h));
    const M3 toBody = transposed(truth.attitude);
    // An accelerometer at rest reads gravity as an upward push: a still, level head gives (0, 0,
    // 9.806).
    truth.specificForce = toBody * (acceleration + V3{0.0, 0.0, kStandardGravity});

    // skew(omega_body) = R' dR/dt.
    const M3 ahead = attitudeAt(t + kAttitudeStep);
    const M3 behind = attitudeAt(t - kAttitudeStep);
    M3 rate{};
    for (size_t i = 0; i < 3; ++i)
        for (size_t j = 0; j < 3; ++j) rate[i][j] = (ahead[i][j] - behind[i][j]) / (2.0 * kAttitudeStep);
    const M3 w = toBody * rate;
    // Averaging the two mirrored entries cancels the symmetric error that finite differences leave
    // in w.
    truth.angularRate = {0.5 * (w[2][1] - w[1][2]), 0.5 * (w[0][2] - w[2][0]), 0.5 * (w[1][0] - w[0][1])};
    return truth;
}

AirHeadPath AirHeadPath::seated() {
    AirHeadPath path;
    path.x = {0.10, 0.15, 0.23, 0.0};
    path.y = {-2.00, 0.20, 0.17, 1.0};
    path.z = {0.35, 0.05, 0.31, 0.5};
    path.yaw = {55.0 * kDegree, 20.0 * kDegree, 0.11, 0.0};
    path.pitch = {0.0, 5.0 * kDegree, 0.19, 0.3};
    path.roll = {0.0, 3.0 * kDegree, 0.27, 1.1};
    return path;
}

AirHeadPath AirHeadPath::still() {
    AirHeadPath path = seated();
    // Starting from the seated path and clearing only the amplitudes keeps the two paths at the
    // same place when the seated one is edited.
    for (SinePath* p : {&path.x, &path.y, &path.z, &path.yaw, &path.pitch, &path.roll}) p->amplitude = 0.0;
    return path;
}

}  // namespace kelo::sim
