#pragma once
// The conventions every filter operation shares. Quaternions are (w, x, y, z)
// with the Hamilton product; rotate(q, v) maps a body-frame vector into the
// tracking frame (z up). All single precision.
#include "fusion/small_matrix.h"

namespace kelo::fusion {

using Vec3 = Vec<3>;
using Mat3 = Mat<3, 3>;

struct Quat {
    float w, x, y, z;
};
inline constexpr Quat kIdentityQuat{1.0f, 0.0f, 0.0f, 0.0f};

// Gravity in the tracking frame, m/s^2.
inline constexpr Vec3 kGravity{0.0f, 0.0f, -9.806f};

Quat multiply(const Quat& a, const Quat& b);
Quat conjugate(const Quat& q);
// The vector part of q (x) (0, v) (x) q*.
Vec3 rotate(const Quat& q, const Vec3& v);
// quat(theta): the rotation by the rotation vector theta (identity when |theta| / 2 < 1e-20).
Quat rotationQuat(const Vec3& theta);
// q / |q|, or the identity when |q| is not above 1e-20.
Quat normalise(const Quat& q);
// Row-major direction cosine matrix, body to tracking frame.
Mat3 dcm(const Quat& q);
// Euler angles e0, e1, e2 (e2 the yaw about z) into euler; e0 is written only
// while its sine lies in [-1, 1], otherwise the destination keeps its value.
void eulerAngles(const Quat& q, Vec3& euler);
// The yaw e2 alone.
float yaw(const Quat& q);
// skew(v) * b = v x b.
Mat3 skew(const Vec3& v);

Vec3 cross(const Vec3& a, const Vec3& b);
float dot(const Vec3& a, const Vec3& b);
Vec3 add(const Vec3& a, const Vec3& b);
Vec3 subtract(const Vec3& a, const Vec3& b);
// |v|^2 and |v| in single precision.
float squaredNorm(const Vec3& v);
float norm(const Vec3& v);

}  // namespace kelo::fusion
