#pragma once
// Smooth, deterministic device paths with exact derivatives: each position
// component is a sine about a centre, the rotation a swing about one fixed
// axis, so velocity and angular velocity are known in closed form.
#include "sim/frame_encoder.h"

namespace kelo::sim {

struct SinePath {
    double centre = 0.0;
    double amplitude = 0.0;
    double frequencyHz = 0.0;
    double phase = 0.0;  // rad

    double value(double t) const;
    double rate(double t) const;
};

struct Trajectory {
    SinePath x, y, z;             // m, record axes
    KELOVR::KVector3 axis{0, 1, 0};  // rotation axis, normalised on use
    SinePath angle;               // rad about the axis

    // Pose at t seconds: rotation of unit length, velocity in m/s, angular
    // velocity in rad/s (the same in world and body axes for a fixed axis).
    Pose at(double t) const;

    // The kit's paths: a head swaying in front of the base station and two
    // hands swinging beside it.
    static Trajectory head();
    static Trajectory leftHand();
    static Trajectory rightHand();
};

}  // namespace kelo::sim
