/*
 * Quaternion, rotation-matrix and vector arithmetic for the filter steps, as pure functions that
 * share no state. rotate and dcm describe the same rotation and neither divides by |q|^2, so both
 * presume a unit quaternion: a norm of 1.01 stretches their results by about 2 %. eulerAngles and
 * yaw read their angles off dcm's entries.
 */
#include "fusion/ins_math.h"

#include <cmath>

namespace kelo::fusion {
namespace {
constexpr float kTinyRotation = 1e-20f;
constexpr float kTinyNorm = 1e-20f;
}  // namespace

Quat multiply(const Quat& a, const Quat& b) {
    return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y + a.y * b.w + a.z * b.x - a.x * b.z, a.w * b.z + a.z * b.w + a.x * b.y - a.y * b.x};
}

Quat conjugate(const Quat& q) { return {q.w, -q.x, -q.y, -q.z}; }

Vec3 rotate(const Quat& q, const Vec3& v) {
    const Quat r = multiply(multiply(q, Quat{0.0f, v[0], v[1], v[2]}), conjugate(q));
    return {r.x, r.y, r.z};
}

Quat rotationQuat(const Vec3& theta) {
    const float h = norm(theta) / 2.0f;
    if (std::fabs(h) < kTinyRotation) return kIdentityQuat;
    // k * theta has length sin(h), because |theta| is 2h. For theta = (0, 0, pi/2), h is 0.785 and
    // k 0.450, giving w = z = 0.707. The return above keeps h = 0 out of the division.
    const float k = std::sin(h) / h * 0.5f;
    return {std::cos(h), theta[0] * k, theta[1] * k, theta[2] * k};
}

Quat normalise(const Quat& q) {
    const float n = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    // Negated so that a not-a-number norm also yields the identity.
    if (!(n > kTinyNorm)) return kIdentityQuat;
    const float inv = 1.0f / n;
    return {q.w * inv, q.x * inv, q.y * inv, q.z * inv};
}

Mat3 dcm(const Quat& q) {
    const float w = q.w, x = q.x, y = q.y, z = q.z;
    Mat3 m;
    m(0, 0) = w * w + x * x - y * y - z * z;
    m(0, 1) = 2.0f * (x * y - w * z);
    m(0, 2) = 2.0f * (x * z + w * y);
    m(1, 0) = 2.0f * (x * y + w * z);
    m(1, 1) = w * w - x * x + y * y - z * z;
    m(1, 2) = 2.0f * (y * z - w * x);
    m(2, 0) = 2.0f * (x * z - w * y);
    m(2, 1) = 2.0f * (y * z + w * x);
    m(2, 2) = w * w - x * x - y * y + z * z;
    return m;
}

void eulerAngles(const Quat& q, Vec3& euler) {
    const Mat3 m = dcm(q);
    // Rounding can push this sine just past 1, where asin has no value to give.
    if (m(2, 1) >= -1.0f && m(2, 1) <= 1.0f) euler[0] = std::asin(m(2, 1));
    euler[1] = std::atan2(-m(2, 0), m(2, 2));
    euler[2] = std::atan2(-m(0, 1), m(1, 1));
}

float yaw(const Quat& q) {
    const Mat3 m = dcm(q);
    return std::atan2(-m(0, 1), m(1, 1));
}

Mat3 skew(const Vec3& v) {
    // Only the off-diagonal entries are set; the diagonal relies on Mat3 starting at zero.
    Mat3 m;
    m(0, 1) = -v[2];
    m(0, 2) = v[1];
    m(1, 0) = v[2];
    m(1, 2) = -v[0];
    m(2, 0) = -v[1];
    m(2, 1) = v[0];
    return m;
}

Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

float dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 add(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3 subtract(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
float squaredNorm(const Vec3& v) { return v[0] * v[0] + v[1] * v[1] + v[2] * v[2]; }
float norm(const Vec3& v) { return std::sqrt(squaredNorm(v)); }

}  // namespace kelo::fusion
