/*
 * Implements the vector and quaternion arithmetic used by the tracking records. Quaternions are
 * stored x, y, z, w, and rotating a vector assumes unit length, which normalize provides for any
 * nonzero value. The product and the two Euler conversions follow their own conventions for order,
 * sign and unit, so check these before combining them.
 */
#include "kelo/kelo_math.h"

#include <cmath>

namespace KELOVR {

KVector3::KVector3() : x(0), y(0), z(0) {}
KVector3::KVector3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}

KVector3 KVector3::operator+(const KVector3& b) const { return {x + b.x, y + b.y, z + b.z}; }
KVector3 KVector3::operator-(const KVector3& b) const { return {x - b.x, y - b.y, z - b.z}; }
KVector3 KVector3::operator-(float s) const { return {x - s, y - s, z - s}; }
// Dot product; the cross product is operator^.
float KVector3::operator*(const KVector3& b) const { return x * b.x + y * b.y + z * b.z; }
KVector3 KVector3::operator*(float s) const { return {x * s, y * s, z * s}; }
KVector3 KVector3::operator/(float s) const { return {x / s, y / s, z / s}; }
// In C++ ^ binds more loosely than +, - and ==, so a cross product inside a larger expression
// needs parentheses.
KVector3 KVector3::operator^(const KVector3& b) const {
    return {y * b.z - z * b.y, z * b.x - x * b.z, x * b.y - y * b.x};
}
// Returns a copy, not a reference, so changing the result of an assignment does not change the
// target.
KVector3 KVector3::operator=(const KVector3& b) {
    x = b.x;
    y = b.y;
    z = b.z;
    return *this;
}
// Exact comparison without a tolerance; a vector with a NaN is not even equal to itself.
bool KVector3::operator==(const KVector3& b) const { return x == b.x && y == b.y && z == b.z; }
bool KVector3::operator!=(const KVector3& b) const { return x != b.x || y != b.y || z != b.z; }
float KVector3::lengthPow2() const { return x * x + y * y + z * z; }
float KVector3::length() const { return std::sqrt(lengthPow2()); }
void KVector3::normalize() {
    float len = length();
    // A zero vector has no direction and stays zero, so callers cannot count on unit length
    // afterwards.
    if (len == 0.0f) return;
    x /= len;
    y /= len;
    z /= len;
}
bool KVector3::valid() {
    // Written as "below" so that NaN, which compares false, is not valid.
    return std::fabs(double(x)) < 999.0 && std::fabs(double(y)) < 999.0 && std::fabs(double(z)) < 999.0;
}
// 1000 lies outside the 999 limit, so valid() returns false for this marker.
void KVector3::unValidData() { x = y = z = 1000.0f; }

// The default is the identity rotation, not all zeros.
KQuaternion::KQuaternion() : x(0), y(0), z(0), w(1) {}
KQuaternion::KQuaternion(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
KQuaternion& KQuaternion::operator=(const KQuaternion& b) {
    x = b.x;
    y = b.y;
    z = b.z;
    w = b.w;
    return *this;
}
// The cast selects the copying assignment; without a const lvalue here the call could not be told
// apart from this one at a glance.
KQuaternion& KQuaternion::operator=(KQuaternion&& b) { return *this = static_cast<const KQuaternion&>(b); }

bool KQuaternion::operator!=(const KQuaternion& b) const {
    if (w == b.w) return false;
    if (x == b.x) return false;
    if (y == b.y) return false;
    if (z == b.z) return false;
    return true;
}

float KQuaternion::length() const { return std::sqrt(x * x + y * y + z * z + w * w); }

void KQuaternion::normalize() {
    float len = length();
    if (len == 0.0f) return;
    x /= len;
    y /= len;
    z /= len;
    w /= len;
}

// The cross terms have the opposite sign to the usual Hamilton product: i * j gives -k. With the
// vector operator below, (a * b) * v equals b * (a * v), so the left factor turns first.
KQuaternion KQuaternion::operator*(const KQuaternion& b) const {
    KQuaternion r;
    r.w = w * b.w - x * b.x - y * b.y - z * b.z;
    r.x = b.x * w + x * b.w + z * b.y - y * b.z;
    r.y = b.y * w + y * b.w + b.z * x - z * b.x;
    r.z = b.z * w + z * b.w + y * b.x - b.y * x;
    return r;
}

// Rotates without building a matrix, for unit quaternions only. A quarter turn about z, (0, 0,
// 0.707, 0.707), takes (1, 0, 0) to (0, 1, 0): uv is (0, 0.707, 0) and uuv is (-0.5, 0, 0).
KVector3 KQuaternion::operator*(KVector3 v) const {
    KVector3 u(x, y, z);
    KVector3 uv = u ^ v;
    KVector3 uuv = u ^ uv;
    return v + uv * (2.0f * w) + uuv * 2.0f;
}

// The angle is in radians and the axis must have unit length. Normalising at the end does not make
// up for a longer axis: 90 degrees about an axis of length 2 comes out as about 127 degrees.
KQuaternion KQuaternion::FromAnixAngle(KVector3 axis, float angle) {
    float s = std::sin(angle / 2);
    KQuaternion q(axis.x * s, axis.y * s, axis.z * s, std::cos(angle / 2));
    q.normalize();
    return q;
}

// Returns radians as the turns about y, x and z, in that order, for a unit quaternion.
KVector3 KQuaternion::GetEulerAngle() {
    float t = x * w + y * z;
    // t is half the sine of the turn about x. Beyond about 88.9 degrees the other two turns can no
    // longer be told apart, so the first is set to 0 and the third takes all of it. This also
    // keeps rounding from pushing asin past 1.
    if (t > 0.4999f) return {0.0f, 1.5707963f, 2.0f * std::atan2(y, w)};
    if (t < -0.4999f) return {0.0f, -1.5707963f, 2.0f * std::atan2(y, w)};
    return {std::atan2(2.0f * (y * w - x * z), 1.0f - 2.0f * y * y - 2.0f * x * x), std::asin(2.0f * t),
            std::atan2(2.0f * (z * w - x * y), 1.0f - 2.0f * z * z - 2.0f * x * x)};
}

// Approximates the rotation between the two quaternions in degrees, as x, z, y with the first two
// negated. It doubles the vector part instead of using an arcsine, so it suits small differences:
// from the identity, 10 degrees about x give -9.99, but 90 give only -81.
KVector3 KQuaternion::GetEulerAngle(KQuaternion q) {
    constexpr double kDegreesPerRadian = 57.29577951308232;
    float rx = w * q.x - q.w * x - y * q.z + z * q.y;
    float ry = w * q.y - q.w * y - z * q.x + x * q.z;
    float rz = w * q.z - q.w * z - x * q.y + y * q.x;
    return {float(-2.0f * rx * kDegreesPerRadian), float(-2.0f * rz * kDegreesPerRadian),
            float(2.0f * ry * kDegreesPerRadian)};
}

}  // namespace KELOVR
