// The exported members of the value types: the small ones from their inline
// text in the public header, compiled here as the library's exported copies;
// the rest below.
#define KELO_MATH_EXPORTED_COPIES
#include "kelo/kelo_math.h"

#include <cmath>

namespace KELOVR {
namespace {
// Beyond it the pitch is taken as straight up or down (gimbal lock).
constexpr double kPoleThreshold = 0.4999;
constexpr float kHalfPi = 1.5707963f;
constexpr double kDegreesPerRadian = 57.29577951308232;
}  // namespace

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
