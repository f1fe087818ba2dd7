#pragma once
// Ground truth of the virtual kit's Air head: where the head point is and how
// the headset is turned at any time, in the fusion's tracking frame (metres,
// z up, the base station at the origin, in front of it y < 0), and what the
// headset's inertial unit measures there.
#include "sim/trajectory.h"
#include "sim/truth_math.h"

namespace kelo::sim {

struct AirHeadTruth {
    double time = 0.0;
    V3 headPoint{};      // the head point the fused output tracks
    M3 attitude{};       // the headset's inertial unit, body to tracking frame
    V3 imuPosition{};
    V3 specificForce{};  // body frame, m/s^2
    V3 angularRate{};    // body frame, rad/s
};

struct AirHeadPath {
    SinePath x, y, z;             // head point, m
    SinePath yaw, pitch, roll;    // rad: R = Rz(yaw) Ry(pitch) Rx(roll)

    M3 attitudeAt(double t) const;
    V3 headPointAt(double t) const;
    V3 imuPositionAt(double t) const;
    // The pose and the inertial unit's measurements (derivatives taken
    // numerically in double, accurate to well below a micro-g).
    AirHeadTruth at(double t) const;

    // A seated head two metres in front of the base station, swaying and
    // looking around, always within the optical heading's range of yaws.
    static AirHeadPath seated();
    // The same place, not moving.
    static AirHeadPath still();
};

// The head point in the headset inertial unit's body frame.
V3 headPointInBody();

}  // namespace kelo::sim
