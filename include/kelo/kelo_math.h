/* KVector3 and KQuaternion: the exported value types of the tracking record. */
#ifndef KELO_MATH_H
#define KELO_MATH_H

#include "kelo_export.h"

#ifdef __cplusplus
namespace KELOVR {

/* 12-byte vector: x, y, z. All members are exported. */
class KELO_API KVector3 {
public:
    float x;
    float y;
    float z;

    KVector3();
    KVector3(float x, float y, float z);

    KVector3 operator+(const KVector3& b) const;
    KVector3 operator-(const KVector3& b) const;
    KVector3 operator-(float s) const;
    float operator*(const KVector3& b) const;     /* dot product */
    KVector3 operator*(float s) const;
    KVector3 operator/(float s) const;
    KVector3 operator^(const KVector3& b) const;  /* cross product this x b */
    /* Copies b and returns a copy of the result (not a reference). */
    KVector3 operator=(const KVector3& b);
    KVector3(const KVector3& b) = default;
    bool operator==(const KVector3& b) const;
    bool operator!=(const KVector3& b) const;

    float lengthPow2() const;
    float length() const;
    /* A zero-length vector is left unchanged. */
    void normalize();
    /* |x|, |y|, |z| all below 999; NaN is not valid. */
    bool valid();
    /* Marks the vector missing: 1000 in each component. */
    void unValidData();
};

/* 16-byte unit quaternion stored x, y, z, w. All members are exported. */
class KELO_API KQuaternion {
public:
    float x;
    float y;
    float z;
    float w;

    KQuaternion();
    KQuaternion(float x, float y, float z, float w);
    KQuaternion(const KQuaternion& b) = default;
    KQuaternion& operator=(const KQuaternion& b);
    KQuaternion& operator=(KQuaternion&& b);

    /* True only when all four components differ (w, x, y, z compared in turn,
       false at the first equal pair). Clients rely on this meaning. */
    bool operator!=(const KQuaternion& b) const;
    float length() const;
    void normalize();
    /* Hamilton product b (x) this. */
    KQuaternion operator*(const KQuaternion& b) const;
    /* v rotated by this (unit) quaternion. */
    KVector3 operator*(KVector3 v) const;

    static KQuaternion FromAnixAngle(KVector3 axis, float angle);
    /* Euler angles in radians. */
    KVector3 GetEulerAngle();
    /* Small-angle difference to q, degrees. */
    KVector3 GetEulerAngle(KQuaternion q);
};

static_assert(sizeof(KVector3) == 12, "KVector3 is 12 bytes");
static_assert(sizeof(KQuaternion) == 16, "KQuaternion is 16 bytes");

} /* namespace KELOVR */

/* Inside the library the small members are inline definitions as well, so its
   per-frame code makes no call to copy a vector. A gnu_inline definition is
   only ever inlined, never emitted: a call the compiler does not inline goes
   to the exported member, which kelo_math.cpp compiles from this same text
   (it defines KELO_MATH_EXPORTED_COPIES first). Clients see declarations only. */
#if defined(KELO_BUILDING_LIBRARY) && (defined(__GNUC__) || defined(KELO_MATH_EXPORTED_COPIES))
#include <cmath>

#ifdef KELO_MATH_EXPORTED_COPIES
#  define KELO_MATH_MEMBER
#else
#  define KELO_MATH_MEMBER inline __attribute__((gnu_inline))
#endif
#ifdef __clang__
#  pragma clang diagnostic push
/* Clang's note that such a definition is "externally available" only: that is the point. */
#  pragma clang diagnostic ignored "-Wgnu-inline-cpp-without-extern"
#endif

namespace KELOVR {
namespace math_detail {
/* Outside this bound a component marks a missing value. */
constexpr double kValidLimit = 999.0;
constexpr float kMissingValue = 1000.0f;
} /* namespace math_detail */

KELO_MATH_MEMBER KVector3::KVector3() : x(0), y(0), z(0) {}
KELO_MATH_MEMBER KVector3::KVector3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}

KELO_MATH_MEMBER KVector3 KVector3::operator+(const KVector3& b) const { return KVector3(x + b.x, y + b.y, z + b.z); }
KELO_MATH_MEMBER KVector3 KVector3::operator-(const KVector3& b) const { return KVector3(x - b.x, y - b.y, z - b.z); }
KELO_MATH_MEMBER KVector3 KVector3::operator-(float s) const { return KVector3(x - s, y - s, z - s); }
KELO_MATH_MEMBER float KVector3::operator*(const KVector3& b) const { return x * b.x + y * b.y + z * b.z; }
KELO_MATH_MEMBER KVector3 KVector3::operator*(float s) const { return KVector3(x * s, y * s, z * s); }
KELO_MATH_MEMBER KVector3 KVector3::operator/(float s) const { return KVector3(x / s, y / s, z / s); }
KELO_MATH_MEMBER KVector3 KVector3::operator^(const KVector3& b) const {
    return KVector3(y * b.z - z * b.y, z * b.x - x * b.z, x * b.y - y * b.x);
}

KELO_MATH_MEMBER KVector3 KVector3::operator=(const KVector3& b) {
    x = b.x;
    y = b.y;
    z = b.z;
    return *this;
}

KELO_MATH_MEMBER bool KVector3::operator==(const KVector3& b) const { return x == b.x && y == b.y && z == b.z; }
KELO_MATH_MEMBER bool KVector3::operator!=(const KVector3& b) const { return x != b.x || y != b.y || z != b.z; }

KELO_MATH_MEMBER float KVector3::lengthPow2() const { return x * x + y * y + z * z; }
KELO_MATH_MEMBER float KVector3::length() const { return std::sqrt(lengthPow2()); }

KELO_MATH_MEMBER void KVector3::normalize() {
    float len = length();
    if (len == 0) return;
    x /= len;
    y /= len;
    z /= len;
}

KELO_MATH_MEMBER bool KVector3::valid() {
    return std::fabs(double(x)) < math_detail::kValidLimit && std::fabs(double(y)) < math_detail::kValidLimit &&
           std::fabs(double(z)) < math_detail::kValidLimit;
}

KELO_MATH_MEMBER void KVector3::unValidData() { x = y = z = math_detail::kMissingValue; }

KELO_MATH_MEMBER KQuaternion::KQuaternion() : x(0), y(0), z(0), w(1) {}
KELO_MATH_MEMBER KQuaternion::KQuaternion(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}

KELO_MATH_MEMBER KQuaternion& KQuaternion::operator=(const KQuaternion& b) {
    x = b.x;
    y = b.y;
    z = b.z;
    w = b.w;
    return *this;
}
KELO_MATH_MEMBER KQuaternion& KQuaternion::operator=(KQuaternion&& b) {
    return *this = static_cast<const KQuaternion&>(b);
}

/* Clients depend on the all-components-differ meaning; it is not !(a == b). */
KELO_MATH_MEMBER bool KQuaternion::operator!=(const KQuaternion& b) const {
    return w != b.w && x != b.x && y != b.y && z != b.z;
}

KELO_MATH_MEMBER float KQuaternion::length() const { return std::sqrt(x * x + y * y + z * z + w * w); }

KELO_MATH_MEMBER void KQuaternion::normalize() {
    float len = length();
    if (len == 0) return;
    x /= len;
    y /= len;
    z /= len;
    w /= len;
}

/* b (x) this, in the component order the clients were built with. */
KELO_MATH_MEMBER KQuaternion KQuaternion::operator*(const KQuaternion& b) const {
    KQuaternion r;
    r.w = w * b.w - x * b.x - y * b.y - z * b.z;
    r.x = b.x * w + x * b.w + z * b.y - y * b.z;
    r.y = b.y * w + y * b.w + b.z * x - z * b.x;
    r.z = b.z * w + z * b.w + y * b.x - b.y * x;
    return r;
}

KELO_MATH_MEMBER KVector3 KQuaternion::operator*(KVector3 v) const {
    const KVector3 u(x, y, z);
    const KVector3 uv = u ^ v;
    const KVector3 uuv = u ^ uv;
    return v + uv * (2.0f * w) + uuv * 2.0f;
}

} /* namespace KELOVR */

#ifdef __clang__
#  pragma clang diagnostic pop
#endif
#undef KELO_MATH_MEMBER
#endif /* KELO_BUILDING_LIBRARY */
#define KELO_VEC3 KELOVR::KVector3
#define KELO_QUAT KELOVR::KQuaternion
#else
typedef struct KVector3 { float x, y, z; } KVector3;
typedef struct KQuaternion { float x, y, z, w; } KQuaternion;
#define KELO_VEC3 KVector3
#define KELO_QUAT KQuaternion
#endif

#endif
