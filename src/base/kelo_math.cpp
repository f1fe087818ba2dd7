#include "kelo/kelo_math.h"

#include <cmath>

namespace KELOVR {
namespace {
// Outside this bound a component marks a missing value.
constexpr double kValidLimit = 999.0;
constexpr float kMissingValue = 1000.0f;
// Beyond it the pitch is taken as straight up or down (gimbal lock).
constexpr double kPoleThreshold = 0.4999;
constexpr float kHalfPi = 1.5707963f;
constexpr double kDegreesPerRadian = 57.29577951308232;
}  // namespace

KVector3::KVector3() : x(0), y(0), z(0) {}
KVector3::KVector3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}

KVector3 KVector3::operator+(const KVector3& b) const { return KVector3(x + b.x, y + b.y, z + b.z); }
KVector3 KVector3::operator-(const KVector3& b) const { return KVector3(x - b.x, y - b.y, z - b.z); }
KVector3 KVector3::operator-(float s) const { return KVector3(x - s, y - s, z - s); }
float KVector3::operator*(const KVector3& b) const { return x * b.x + y * b.y + z * b.z; }
KVector3 KVector3::operator*(float s) const { return KVector3(x * s, y * s, z * s); }
KVector3 KVector3::operator/(float s) const { return KVector3(x / s, y / s, z / s); }
KVector3 KVector3::operator^(const KVector3& b) const {
    return KVector3(y * b.z - z * b.y, z * b.x - x * b.z, x * b.y - y * b.x);
}

KVector3 KVector3::operator=(const KVector3& b) {
    x = b.x;
    y = b.y;
    z = b.z;
    return *this;
}

bool KVector3::operator==(const KVector3& b) const { return x == b.x && y == b.y && z == b.z; }
bool KVector3::operator!=(const KVector3& b) const { return x != b.x || y != b.y || z != b.z; }

float KVector3::lengthPow2() const { return x * x + y * y + z * z; }
float KVector3::length() const { return std::sqrt(lengthPow2()); }

void KVector3::normalize() {
    float len = length();
    if (len == 0) return;
    x /= len;
    y /= len;
    z /= len;
}

bool KVector3::valid() {
    return std::fabs(double(x)) < kValidLimit && std::fabs(double(y)) < kValidLimit &&
           std::fabs(double(z)) < kValidLimit;
}

void KVector3::unValidData() { x = y = z = kMissingValue; }

KQuaternion::KQuaternion() : x(0), y(0), z(0), w(1) {}
KQuaternion::KQuaternion(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}

KQuaternion& KQuaternion::operator=(const KQuaternion& b) {
    x = b.x;
    y = b.y;
    z = b.z;
    w = b.w;
    return *this;
}
KQuaternion& KQuaternion::operator=(KQuaternion&& b) { return *this = static_cast<const KQuaternion&>(b); }

// Clients depend on the all-components-differ meaning; it is not !(a == b).
bool KQuaternion::operator!=(const KQuaternion& b) const {
    return w != b.w && x != b.x && y != b.y && z != b.z;
}

float KQuaternion::length() const { return std::sqrt(x * x + y * y + z * z + w * w); }

void KQuaternion::normalize() {
    float len = length();
    if (len == 0) return;
    x /= len;
    y /= len;
    z /= len;
    w /= len;
}

// b (x) this, in the component order the clients were built with.
KQuaternion KQuaternion::operator*(const KQuaternion& b) const {
    KQuaternion r;
    r.w = w * b.w - x * b.x - y * b.y - z * b.z;
    r.x = b.x * w + x * b.w + z * b.y - y * b.z;
    r.y = b.y * w + y * b.w + b.z * x - z * b.x;
    r.z = b.z * w + z * b.w + y * b.x - b.y * x;
    return r;
}

KVector3 KQuaternion::operator*(KVector3 v) const {
    const KVector3 u(x, y, z);
    const KVector3 uv = u ^ v;
    const KVector3 uuv = u ^ uv;
    return v + uv * (2.0f * w) + uuv * 2.0f;
}

KQuaternion KQuaternion::FromAnixAngle(KVector3 axis, float angle) {
    const float s = std::sin(angle / 2);
    KQuaternion q(axis.x * s, axis.y * s, axis.z * s, std::cos(angle / 2));
    q.normalize();
    return q;
}

KVector3 KQuaternion::GetEulerAngle() {
    const float t = x * w + y * z;
    if (t > kPoleThreshold) return KVector3(0, kHalfPi, 2 * std::atan2(y, w));
    if (t < -kPoleThreshold) return KVector3(0, -kHalfPi, 2 * std::atan2(y, w));
    return KVector3(std::atan2(2 * (y * w - x * z), 1 - 2 * y * y - 2 * x * x), std::asin(2 * t),
                    std::atan2(2 * (z * w - x * y), 1 - 2 * z * z - 2 * x * x));
}

KVector3 KQuaternion::GetEulerAngle(KQuaternion q) {
    const float rx = w * q.x - q.w * x - y * q.z + z * q.y;
    const float ry = w * q.y - q.w * y - z * q.x + x * q.z;
    const float rz = w * q.z - q.w * z - x * q.y + y * q.x;
    return KVector3(float(-2 * rx * kDegreesPerRadian), float(-2 * rz * kDegreesPerRadian),
                    float(2 * ry * kDegreesPerRadian));
}

}  // namespace KELOVR
