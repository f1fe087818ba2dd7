// The filters' numerical conventions and the full-pivot inversion, pinned by
// hand-worked values and cross-checked against Eigen.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <Eigen/Geometry>
#include <cmath>
#include <numbers>

#include "fusion/ins_math.h"
#include "fusion/invert_full_pivot.h"
#include "fusion/kalman_update.h"

using namespace kelo::fusion;

namespace {
// Checks the quaternion, rotation, matrix and Kalman helpers in two ways: against numbers small
// enough to work out by hand, and against the same calculation done by Eigen in double precision.
// Eigen quaternions reach the functions under test through fromEigen, and quaternion results come
// back through expectQuat. The tests share nothing but constants and these two helpers, so they
// can run in any order.
constexpr float kTol = 2e-6f;
constexpr double kPi = std::numbers::pi;

// Components are compared with their signs, so -q fails against q although both are the same
// rotation. The callers thereby pin the sign convention too.
void expectQuat(const Quat& q, double w, double x, double y, double z, double tol = kTol) {
    EXPECT_NEAR(q.w, w, tol);
    EXPECT_NEAR(q.x, x, tol);
    EXPECT_NEAR(q.y, y, tol);
    EXPECT_NEAR(q.z, z, tol);
}

// Goes through the named accessors because Eigen stores its coefficients as x, y, z, w, while Quat
// is filled here with w first. The casts are needed since braces reject narrowing from double.
Quat fromEigen(const Eigen::Quaterniond& q) { return {float(q.w()), float(q.x()), float(q.y()), float(q.z())}; }
}  // namespace

TEST(FusionMath, RotationQuaternionByHand) {
    expectQuat(rotationQuat({0.0f, 0.0f, 0.0f}), 1, 0, 0, 0);
    // The square of 1e-25 is 1e-50, which underflows to 0 in a float, so dividing by a length
    // computed that way would give no usable axis.
    expectQuat(rotationQuat({1e-25f, 0.0f, 0.0f}), 1, 0, 0, 0);  // below the threshold
    const double s = std::sqrt(0.5);
    // The quaternion holds half the angle: a quarter turn gives cos 45 = sin 45 = 0.7071 for w and
    // z.
    expectQuat(rotationQuat({0.0f, 0.0f, float(kPi / 2)}), s, 0, 0, s);
    // 120 degrees about (1, 1, 1): (cos 60, sin 60 / sqrt 3 each) = (0.5, 0.5, 0.5, 0.5).
    const float third = float(2.0 * kPi / 3.0 / std::sqrt(3.0));
    expectQuat(rotationQuat({third, third, third}), 0.5, 0.5, 0.5, 0.5);
}

TEST(FusionMath, NormaliseByHand) {
    // A zero quaternion has no direction to keep, so the identity is expected instead of a
    // division by zero.
    expectQuat(normalise({0, 0, 0, 0}), 1, 0, 0, 0);
    expectQuat(normalise({2, 0, 0, 0}), 1, 0, 0, 0);
    expectQuat(normalise({1, 1, 1, 1}), 0.5, 0.5, 0.5, 0.5);
    // The length is 5, giving 3/5 and -4/5; the negative sign survives even with w at 0.
    expectQuat(normalise({0, 3, 0, -4}), 0, 0.6, 0, -0.8);
}

TEST(FusionMath, HamiltonProductAndRotationAgreeWithEigen) {
    const Eigen::Quaterniond a(Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, -2, 0.5).normalized()));
    const Eigen::Quaterniond b(Eigen::AngleAxisd(-1.3, Eigen::Vector3d(0.2, 0.4, 1).normalized()));
    const Eigen::Quaterniond ab = a * b;
    expectQuat(multiply(fromEigen(a), fromEigen(b)), ab.w(), ab.x(), ab.y(), ab.z());

    const Eigen::Vector3d v(0.3, -1.2, 2.5);
    const Eigen::Vector3d rotated = a * v;
    const Vec3 mine = rotate(fromEigen(a), {0.3f, -1.2f, 2.5f});
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(mine[size_t(i)], rotated[i], 5e-6);
    // A quarter turn about z takes x to y.
    const Vec3 y = rotate(rotationQuat({0, 0, float(kPi / 2)}), {1, 0, 0});
    EXPECT_NEAR(y[0], 0, kTol);
    EXPECT_NEAR(y[1], 1, kTol);
}

TEST(FusionMath, DirectionCosinesByHandAndAgainstEigen) {
    // 120 degrees about (1, 1, 1) cycles the axes: x -> y, y -> z, z -> x.
    const Mat3 m = dcm({0.5f, 0.5f, 0.5f, 0.5f});
    // Column j is the image of axis j: column 0 is (0, 1, 0), so x goes to y. A transposed matrix
    // would turn the cycle the other way and fail.
    const float expected[3][3] = {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}};
    for (size_t i = 0; i < 3; ++i)
        for (size_t j = 0; j < 3; ++j) EXPECT_FLOAT_EQ(m(i, j), expected[i][j]) << i << j;

    const Eigen::Quaterniond q(Eigen::AngleAxisd(2.1, Eigen::Vector3d(-0.3, 0.8, 0.1).normalized()));
    const Eigen::Matrix3d r = q.toRotationMatrix();
    const Mat3 mine = dcm(fromEigen(q));
    for (size_t i = 0; i < 3; ++i)
        for (size_t j = 0; j < 3; ++j) EXPECT_NEAR(mine(i, j), r(int(i), int(j)), 5e-6);
}

TEST(FusionMath, EulerAnglesAreYawRollPitchAboutZXY) {
    // R = Rz(yaw) Rx(e0) Ry(e1): e0 = asin(M21), e1 = atan2(-M20, M22), e2 = atan2(-M01, M11).
    const double yawAngle = 0.9, e0 = -0.25, e1 = 0.4;
    // Read as acting on a vector, the product applies the turn about y first, then x, then z.
    // Another order would give different angles for the same three numbers.
    const Eigen::Quaterniond q = Eigen::AngleAxisd(yawAngle, Eigen::Vector3d::UnitZ()) *
                                 Eigen::AngleAxisd(e0, Eigen::Vector3d::UnitX()) *
                                 Eigen::AngleAxisd(e1, Eigen::Vector3d::UnitY());
    Vec3 euler{};
    eulerAngles(fromEigen(q), euler);
    EXPECT_NEAR(euler[0], e0, 1e-6);
    EXPECT_NEAR(euler[1], e1, 1e-6);
    EXPECT_NEAR(euler[2], yawAngle, 1e-6);
    EXPECT_NEAR(yaw(fromEigen(q)), yawAngle, 1e-6);

    // A quaternion of length sqrt 2 gives M21 = 2: e0 keeps what it held.
    euler = {7.0f, 7.0f, 7.0f};
    // The 7 is outside the range of both asin and atan2, so it cannot be mistaken for a computed
    // angle.
    eulerAngles({1, 1, 0, 0}, euler);
    EXPECT_EQ(euler[0], 7.0f);
    EXPECT_NE(euler[1], 7.0f);
}

TEST(FusionMath, SkewIsTheCrossProduct) {
    const Vec3 a{1, 2, 3}, b{-4, 0.5f, 2};
    const Vec3 viaSkew = multiply(skew(a), b);
    const Vec3 direct = cross(a, b);
    EXPECT_EQ(viaSkew, direct);
    // By components: 2*2 - 3*0.5 = 2.5, 3*(-4) - 1*2 = -14, 1*0.5 - 2*(-4) = 8.5. These are exact
    // in a float, which allows EXPECT_EQ.
    EXPECT_EQ(direct, (Vec3{2.5f, -14.0f, 8.5f}));
}

TEST(FusionMath, InvertFullPivotGivesTheKnownInverse) {
    // det 1, so the inverse is the integer adjugate; the largest entry (3) is
    // off the diagonal, so rows and columns are exchanged and put back.
    Mat<3, 3> a;
    a.m = {{{2, 3, 1}, {1, 2, 1}, {1, 1, 1}}};
    // The inverse replaces the input, so success is asserted before a is read as the result.
    ASSERT_TRUE(invertFullPivot(a));
    const float inverse[3][3] = {{1, -2, 1}, {0, 1, -1}, {-1, 1, 1}};
    for (size_t i = 0; i < 3; ++i)
        for (size_t j = 0; j < 3; ++j) EXPECT_NEAR(a(i, j), inverse[i][j], 1e-6) << i << j;
}

TEST(FusionMath, InvertFullPivotAgreesWithEigenOnAScrambledMatrix) {
    Eigen::Matrix<double, 6, 6> e;
    // In five of the six rows the largest entry is off the diagonal, so taking pivots by size
    // forces exchanges that must be undone in the right order.
    e << 0.1, 4, 0, 0.5, -1, 2,  //
        3, -0.2, 1, 0, 0.3, -5,   //
        0, 1, 0.05, 6, 0, 1,      //
        -2, 0.5, 7, 0.1, 1, 0,    //
        1, 0, 0.2, -1, 8, 0.4,    //
        0.6, -3, 0, 2, 0.1, 0.01;
    Mat<6, 6> a;
    for (size_t i = 0; i < 6; ++i)
        for (size_t j = 0; j < 6; ++j) a(i, j) = float(e(int(i), int(j)));
    ASSERT_TRUE(invertFullPivot(a));
    const Eigen::Matrix<double, 6, 6> inverse = e.inverse();
    for (size_t i = 0; i < 6; ++i)
        for (size_t j = 0; j < 6; ++j) EXPECT_NEAR(a(i, j), inverse(int(i), int(j)), 1e-5) << i << j;
}

TEST(FusionMath, InvertFullPivotReportsANegligiblePivot) {
    Mat<3, 3> zero;
    EXPECT_FALSE(invertFullPivot(zero));
    Mat<3, 3> rankOne;
    // Rows two and three are multiples of the first. After the pivot 9, the middle entry becomes 4
    // - 6*6/9 = 0, so no second pivot is left beyond rounding.
    rankOne.m = {{{1, 2, 3}, {2, 4, 6}, {3, 6, 9}}};
    EXPECT_FALSE(invertFullPivot(rankOne));
}

TEST(FusionMath, KalmanUpdateAgreesWithTheTextbookFormula) {
    // Two states, one measurement of the first: K = P H' / (H P H' + R).
    Vec<2> x{0.5f, -1.0f};
    Mat<2, 2> p;
    p.m = {{{2.0f, 0.5f}, {0.5f, 1.0f}}};
    const Observation<1> h{{0}, {1.0f}};  // H = (1, 0)
    Mat<1, 1> r;
    r(0, 0) = 0.5f;
    ASSERT_TRUE(kalmanUpdate(x, p, Vec<1>{1.5f}, h, r));
    // S = 2.5, K = (0.8, 0.2), y = 1.0.
    EXPECT_NEAR(x[0], 1.3, 1e-6);
    EXPECT_NEAR(x[1], -0.8, 1e-6);
    // The covariance is expected to be P - K S K', which gives 0.4, 0.1 and 0.9 for the three
    // entries.
    EXPECT_NEAR(p(0, 0), 2.0 - 0.8 * 2.5 * 0.8, 1e-6);
    EXPECT_NEAR(p(0, 1), 0.5 - 0.8 * 2.5 * 0.2, 1e-6);
    EXPECT_NEAR(p(1, 1), 1.0 - 0.2 * 2.5 * 0.2, 1e-6);

    Mat<1, 1> noNoise;
    Mat<2, 2> noCovariance;
    Vec<2> unchanged{1.0f, 2.0f};
    // With P and R both zero, S is 0 and has no inverse. The update must report that and leave the
    // state alone, although the measurement differs from it by 4.
    EXPECT_FALSE(kalmanUpdate(unchanged, noCovariance, Vec<1>{5.0f}, h, noNoise));
    EXPECT_EQ(unchanged, (Vec<2>{1.0f, 2.0f}));
}
