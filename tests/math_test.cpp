/*
 * Checks the vector and quaternion operators, validity rules and angle conversions against numbers
 * worked out by hand, along with the initial values of KeloData. Several results differ from
 * textbook conventions, and the tests pin them as they are: the operand order of the quaternion
 * product, a "not equal" that needs four differing components, and an axis that is not normalised
 * first. Results are compared component by component through expectVec and expectQuat, within a
 * small absolute tolerance. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <type_traits>

#include "kelo/kelo_data.h"
#include "kelo/kelo_math.h"

using KELOVR::KQuaternion;
using KELOVR::KVector3;

namespace {
constexpr float kTol = 1e-5f;

// A tol of 0 demands exact values, as used for the zero vector and the missing marker. A NaN
// component fails at any tolerance.
void expectVec(const KVector3& v, float x, float y, float z, float tol = kTol) {
    EXPECT_NEAR(v.x, x, tol);
    EXPECT_NEAR(v.y, y, tol);
    EXPECT_NEAR(v.z, z, tol);
}
// Signs count: q and -q describe the same rotation but do not match here.
void expectQuat(const KQuaternion& q, float x, float y, float z, float w) {
    EXPECT_NEAR(q.x, x, kTol);
    EXPECT_NEAR(q.y, y, kTol);
    EXPECT_NEAR(q.z, z, kTol);
    EXPECT_NEAR(q.w, w, kTol);
}
}  // namespace

TEST(KVector3, ArithmeticByHand) {
    const KVector3 a(1, 2, 3), b(4, 5, 6);
    expectVec(a + b, 5, 7, 9);
    expectVec(a - b, -3, -3, -3);
    expectVec(a - 1.0f, 0, 1, 2);
    // Between two vectors * is the dot product, 4 + 10 + 18 = 32; with a float it scales.
    EXPECT_FLOAT_EQ(a * b, 32);
    expectVec(a * 2.0f, 2, 4, 6);
    expectVec(a / 2.0f, 0.5f, 1, 1.5f);
    // The cross product: (2*6 - 3*5, 3*4 - 1*6, 1*5 - 2*4) = (-3, 6, -3).
    expectVec(a ^ b, -3, 6, -3);
    expectVec(b ^ a, 3, -6, 3);  // not commutative: this x b
    expectVec(KVector3(), 0, 0, 0);

    KVector3 c(3, 4, 0);
    EXPECT_FLOAT_EQ(c.lengthPow2(), 25);
    EXPECT_FLOAT_EQ(c.length(), 5);
    c.normalize();
    expectVec(c, 0.6f, 0.8f, 0);
}

TEST(KVector3, AssignmentReturnsACopyAndComparisonIsComponentWise) {
    // Returning a reference instead would stop the build here. As it stands, r below is
    // initialised from a temporary copy, not from a itself.
    static_assert(std::is_same_v<decltype(std::declval<KVector3&>() = KVector3()), KVector3>,
                  "assignment returns by value");
    KVector3 a;
    const KVector3 b(1, 2, 3);
    KVector3 r = (a = b);
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(r == b);
    EXPECT_FALSE(a != b);
    const KVector3 d(1, 2, 4);
    EXPECT_FALSE(a == d);
    EXPECT_TRUE(a != d);  // one component differing is enough for vectors
}

// Dividing by a length of 0 would give NaN, so normalize() has to leave this vector alone.
TEST(KVector3, ZeroVectorStaysZeroWhenNormalised) {
    KVector3 v;
    v.normalize();
    expectVec(v, 0, 0, 0, 0);
    EXPECT_FALSE(std::isnan(v.x));
}

// A vector is valid while the magnitude of each component is strictly below 999: 999 fails, and
// 998.99994, the nearest float under it, passes. NaN compares false with everything, so a check
// that only looks for values out of range would let it through.
TEST(KVector3, ValidRejectsTheMissingMarkerLargeValuesAndNaN) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        KVector3 v;
        bool valid;
    } cases[] = {
        {KVector3(1000, 0, 0), false},       {KVector3(998.9f, -998.9f, 0), true},
        {KVector3(0, 0, -999), false},       {KVector3(0, 999, 0), false},
        {KVector3(nan, 0, 0), false},        {KVector3(0, 0, std::numeric_limits<float>::infinity()), false},
        {KVector3(0, 0, 0), true},           {KVector3(-998.99994f, 0, 0), true},
    };
    for (auto& c : cases) EXPECT_EQ(c.v.valid(), c.valid) << c.v.x << " " << c.v.y << " " << c.v.z;

    KVector3 v(1, 2, 3);
    // Marks the vector as missing by setting the three components to 1000, which valid() then
    // rejects.
    v.unValidData();
    expectVec(v, 1000, 1000, 1000, 0);
    EXPECT_FALSE(v.valid());
}

// One equal component makes != false, so a false result does not mean that the quaternions are
// equal. KVector3 behaves differently: there one differing component is enough.
TEST(KQuaternion, NotEqualIsTrueOnlyWhenAllComponentsDiffer) {
    EXPECT_FALSE(KQuaternion(0, 0, 0, 1) != KQuaternion(0.5f, 0.5f, 0.5f, 1));
    EXPECT_TRUE(KQuaternion(0, 0, 0, 1) != KQuaternion(1, 1, 1, 0));
    EXPECT_FALSE(KQuaternion(0, 0, 0, 1) != KQuaternion(0, 1, 1, 0));  // x equal
    EXPECT_FALSE(KQuaternion(0, 0, 0, 1) != KQuaternion(1, 1, 0, 0));  // z equal
    EXPECT_FALSE(KQuaternion(1, 2, 3, 4) != KQuaternion(1, 2, 3, 4));
}

TEST(KQuaternion, DefaultsLengthAndNormalise) {
    expectQuat(KQuaternion(), 0, 0, 0, 1);
    KQuaternion q(1, 2, 2, 4);
    // sqrt(1 + 4 + 4 + 16) = 5, so normalising divides each component by 5.
    EXPECT_FLOAT_EQ(q.length(), 5);
    q.normalize();
    expectQuat(q, 0.2f, 0.4f, 0.4f, 0.8f);

    KQuaternion zero(0, 0, 0, 0);
    zero.normalize();
    expectQuat(zero, 0, 0, 0, 0);
    EXPECT_FALSE(std::isnan(zero.w));

    KQuaternion copy;
    copy = q;
    expectQuat(copy, 0.2f, 0.4f, 0.4f, 0.8f);
    copy = KQuaternion(1, 0, 0, 0);
    expectQuat(copy, 1, 0, 0, 0);
}

// Since a * b is b (x) a, the left operand of a product is the rotation applied first. Swapping
// operands to match the usual notation would reverse the order of the turns.
TEST(KQuaternion, ProductIsTheArgumentTimesThis) {
    // j (x) i = -k
    expectQuat(KQuaternion(1, 0, 0, 0) * KQuaternion(0, 1, 0, 0), 0, 0, -1, 0);
    // k (x) (0.5 + 0.5i + 0.5j + 0.5k) = -0.5 - 0.5i + 0.5j + 0.5k
    expectQuat(KQuaternion(0.5f, 0.5f, 0.5f, 0.5f) * KQuaternion(0, 0, 1, 0), -0.5f, 0.5f, 0.5f, -0.5f);
    // The identity on either side changes nothing.
    expectQuat(KQuaternion(0.1f, 0.2f, 0.3f, 0.9f) * KQuaternion(), 0.1f, 0.2f, 0.3f, 0.9f);
}

TEST(KQuaternion, RotatesVectors) {
    const float h = std::sqrt(0.5f);
    // 90 degrees about z takes x to y.
    expectVec(KQuaternion(0, 0, h, h) * KVector3(1, 0, 0), 0, 1, 0);
    // 120 degrees about (1, 1, 1) takes x to y, y to z.
    expectVec(KQuaternion(0.5f, 0.5f, 0.5f, 0.5f) * KVector3(1, 0, 0), 0, 1, 0);
    // A unit quaternion keeps the length, so 2 along y becomes 2 along z.
    expectVec(KQuaternion(0.5f, 0.5f, 0.5f, 0.5f) * KVector3(0, 2, 0), 0, 0, 2);
}

// The axis goes in unscaled, so its length changes the angle: (0, 0, 2) with 90 degrees ends up as
// a turn of about 127. Pass a unit axis to get the angle asked for.
TEST(KQuaternion, FromAxisAngleUsesTheAxisAsGivenThenNormalises) {
    const float halfPi = 1.57079632679f;
    expectQuat(KQuaternion::FromAnixAngle(KVector3(0, 0, 1), halfPi), 0, 0, 0.70710678f, 0.70710678f);
    // (0, 0, 2 sin 45°, cos 45°) / 1.5811388
    expectQuat(KQuaternion::FromAnixAngle(KVector3(0, 0, 2), halfPi), 0, 0, 0.89442719f, 0.44721360f);
}

TEST(KQuaternion, EulerAnglesIncludingBothPoles) {
    struct Case {
        KQuaternion q;
        // The expected turns in radians, in the order returned: a about y, b about x, c about z.
        // Past a pole a is fixed at 0 and c takes up the remaining turn. The quaternion is used as
        // given, without being normalised.
        float a, b, c;
    } cases[] = {
        {KQuaternion(0.7072f, 0, 0, 0.7072f), 0, 1.5707963f, 0},
        {KQuaternion(-0.7072f, 0, 0, 0.7072f), 0, -1.5707963f, 0},
        // t = 0.48 + 0.04 is past the pole: third angle is 2 atan2(y, w).
        {KQuaternion(0.6f, 0.2f, 0.2f, 0.8f), 0, 1.5707963f, 0.48995733f},
        // t = 0.4998 is just inside: b = asin(0.9996).
        {KQuaternion(0.4998f, 0, 0, 1), 0, 1.5425111f, 0},
        {KQuaternion(0, std::sin(0.25f), 0, std::cos(0.25f)), 0.5f, 0, 0},  // 0.5 rad about y
        {KQuaternion(std::sin(0.2f), 0, 0, std::cos(0.2f)), 0, 0.4f, 0},    // 0.4 rad about x
        {KQuaternion(0, 0, std::sin(0.15f), std::cos(0.15f)), 0, 0, 0.3f},  // 0.3 rad about z
        {KQuaternion(), 0, 0, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.q.x << " " << c.q.y << " " << c.q.z << " " << c.q.w);
        expectVec(c.q.GetEulerAngle(), c.a, c.b, c.c);
    }
}

TEST(KQuaternion, EulerDifferenceInDegrees) {
    // conj(this) (x) q = (0.2, 0.1, -0.3, ...) -> (-0.4, 0.6, 0.2) rad-ish, in degrees
    expectVec(KQuaternion(0, 0, 0.6f, 0.8f).GetEulerAngle(KQuaternion(0.1f, 0.2f, 0.3f, 0.9f)), -22.918312f,
              34.377468f, 11.459156f, 1e-4f);
    // The result is (-2x, -2z, 2y) of the difference quaternion, converted to degrees: -0.02,
    // -0.06 and 0.04 rad here. No arcsine or w is involved, so it comes near the true angles for
    // small turns only.
    expectVec(KQuaternion().GetEulerAngle(KQuaternion(0.01f, 0.02f, 0.03f, 1)), -1.1459156f, -3.4377468f,
              2.2918312f, 1e-5f);
}

TEST(KeloData, InitialRotationsAreIdentity) {
    // Declared without an initialiser, so the identity rotations and the zero battery must come
    // from the type itself.
    KeloData d;
    EXPECT_EQ(d.head.rotation.w, 1);
    EXPECT_EQ(d.leftHand.rotation.w, 1);
    EXPECT_EQ(d.rightHand.rotation.w, 1);
    EXPECT_EQ(d.head.rotation.x, 0);
    EXPECT_EQ(d.rightHand.battery, 0u);
}
