#pragma once
// Double-precision rotations for the virtual kit's ground truth, written
// apart from the fusion's own arithmetic so that a convention error in either
// shows up instead of cancelling out.
#include <array>

namespace kelo::sim {

using V3 = std::array<double, 3>;
using M3 = std::array<V3, 3>;  // row-major, body to world

struct DQuat {
    double w, x, y, z;
};

V3 operator+(const V3& a, const V3& b);
V3 operator-(const V3& a, const V3& b);
V3 operator*(double s, const V3& v);
V3 operator*(const M3& m, const V3& v);
M3 operator*(const M3& a, const M3& b);
M3 transposed(const M3& m);
double length(const V3& v);

// Yaw about z, then pitch about y, then roll about x (angles in radians):
// R = Rz(yaw) Ry(pitch) Rx(roll).
M3 rotationFromAngles(double yaw, double pitch, double roll);
// The unit quaternion (w, x, y, z) of a rotation matrix, w >= 0.
DQuat quaternionOf(const M3& r);
// The rotation matrix of a quaternion scaled to unit length.
M3 matrixOf(const DQuat& q);

}  // namespace kelo::sim
