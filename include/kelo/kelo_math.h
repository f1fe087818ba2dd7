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
#define KELO_VEC3 KELOVR::KVector3
#define KELO_QUAT KELOVR::KQuaternion
#else
typedef struct KVector3 { float x, y, z; } KVector3;
typedef struct KQuaternion { float x, y, z, w; } KQuaternion;
#define KELO_VEC3 KVector3
#define KELO_QUAT KQuaternion
#endif

#endif
