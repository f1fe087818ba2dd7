/*
 * Evaluates device paths in closed form, with nothing integrated or stored between calls. A pose
 * depends only on the path's constants and t, so times may be asked for in any order and repeat
 * exactly. Position and velocity come from one sine and its derivative, and rotation and angular
 * velocity share one angle and one axis.
 */
#include "sim/trajectory.h"

#include <cmath>
#include <numbers>

namespace kelo::sim {
namespace {
constexpr double kTwoPi = 2.0 * std::numbers::pi;
}

double SinePath::value(double t) const { return centre + amplitude * std::sin(kTwoPi * frequencyHz * t + phase); }

double SinePath::rate(double t) const {
    return amplitude * kTwoPi * frequencyHz * std::cos(kTwoPi * frequencyHz * t + phase);
}

Pose Trajectory::at(double t) const {
    double ax = axis.x, ay = axis.y, az = axis.z;
    double norm = std::sqrt(ax * ax + ay * ay + az * az);
    // The guard keeps a zero axis from turning into NaN through the division.
    if (norm > 0.0) {
        ax /= norm;
        ay /= norm;
        az /= norm;
    }
    const double theta = angle.value(t);
    const double omega = angle.rate(t);
    // A unit quaternion holds half the turn: a swing of 0.8 rad gives w = cos(0.4), about 0.921.
    const double s = std::sin(theta / 2.0);

    Pose pose;
    pose.position = {float(x.value(t)), float(y.value(t)), float(z.value(t))};
    pose.velocity = {float(x.rate(t)), float(y.rate(t)), float(z.rate(t))};
    pose.rotation = {float(ax * s), float(ay * s), float(az * s), float(std::cos(theta / 2.0))};
    pose.angularVelocity = {float(ax * omega), float(ay * omega), float(az * omega)};
    return pose;
}

// Amplitudes keep every field well inside its wire range (|x|, |y| < 3.2 m,
// distance 0 .. 6.5 m) and the swing angles below 90 degrees.
Trajectory Trajectory::head() {
    Trajectory path;
    path.x = {0.0, 0.20, 0.10, 0.0};
    path.y = {1.60, 0.05, 0.25, 0.5};
    path.z = {-2.00, 0.30, 0.07, 1.0};
    path.axis = {0.1f, 1.0f, 0.05f};
    path.angle = {0.0, 0.8, 0.12, 0.0};
    return path;
}

Trajectory Trajectory::leftHand() {
    Trajectory path;
    path.x = {-0.30, 0.15, 0.30, 0.0};
    path.y = {1.10, 0.20, 0.40, 1.2};
    path.z = {-1.70, 0.25, 0.20, 0.3};
    path.axis = {1.0f, 0.3f, -0.2f};
    // The angle peaks at 0.3 + 0.9 = 1.2 rad, about 69 degrees.
    path.angle = {0.3, 0.9, 0.35, 0.0};
    return path;
}

Trajectory Trajectory::rightHand() {
    Trajectory path;
    path.x = {0.30, 0.15, 0.28, 2.0};
    path.y = {1.05, 0.25, 0.45, 0.0};
    path.z = {-1.60, 0.20, 0.22, 2.5};
    path.axis = {-0.4f, 0.2f, 1.0f};
    path.angle = {-0.2, 1.0, 0.30, 1.0};
    return path;
}

}  // namespace kelo::sim
