// The inertial filter engine: its initialisation, one levelling step and one
// error-state step on hand-chosen inputs against the double-precision
// reference, and the engine's edge cases.
#include <gtest/gtest.h>

#include <cmath>

#include "fusion/ins_filter.h"
#include "fusion/step_length.h"
#include "support/ins_reference.h"

using namespace kelo::fusion;
using kelo::test::Mat15d;
using kelo::test::Mat6d;
using kelo::test::Quatd;
using kelo::test::Vec3d;

namespace {
// Checks the InsFilter engine piece by piece: initialisation, lever-arm compensation, the
// levelling step, the error-state step, prediction ahead and the warm-up that hands over from
// levelling. For the two filter steps, the float state is copied into a double-precision
// reference, both sides are stepped with the same increments, and the results are compared. Inputs
// are written straight into increments and fixSlot. The copy must be taken before the engine
// steps, since a step changes the state in place.
constexpr double kDt = StepLength::kRunningSeconds;

Vec3d toD(const Vec3& v) { return {v[0], v[1], v[2]}; }
// Eigen's quaternion constructor takes w first, although it stores the components as x, y, z, w.
Quatd toD(const Quat& q) { return Quatd(q.w, q.x, q.y, q.z); }
template <size_t N>
Eigen::Matrix<double, int(N), int(N)> toD(const Mat<N, N>& a) {
    Eigen::Matrix<double, int(N), int(N)> m;
    for (size_t i = 0; i < N; ++i)
        for (size_t j = 0; j < N; ++j) m(int(i), int(j)) = a(i, j);
    return m;
}

// Compares component by component, so q and -q count as different although they are the same
// rotation; both sides must keep the same sign.
void expectNear(const Quat& q, const Quatd& r, double tol) {
    EXPECT_NEAR(q.w, r.w(), tol);
    EXPECT_NEAR(q.x, r.x(), tol);
    EXPECT_NEAR(q.y, r.y(), tol);
    EXPECT_NEAR(q.z, r.z(), tol);
}
void expectNear(const Vec3& v, const Vec3d& r, double tol) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(v[size_t(i)], r[i], tol) << i;
}
template <size_t N, typename M>
void expectRelativelyNear(const Mat<N, N>& a, const M& r, double relative) {
    // The tolerance follows the largest entry of the whole matrix: with a largest entry of 0.01
    // and a relative 1e-5, each entry may be off by 1e-7. Scaling entry by entry would demand an
    // exactness near zero that float cannot give.
    const double scale = r.cwiseAbs().maxCoeff();
    for (size_t i = 0; i < N; ++i)
        for (size_t j = 0; j < N; ++j) EXPECT_NEAR(a(i, j), r(int(i), int(j)), relative * scale) << i << "," << j;
}

// The reference's start: the same state, in double.
kelo::test::ReferenceEskf referenceOf(const InsFilter& f) {
    // The pending flag is copied along with the fix, so both filters apply it or skip it alike.
    // Changes made to f after this call do not reach the reference.
    kelo::test::ReferenceEskf ref;
    ref.q = toD(f.nav.q);
    ref.position = toD(f.nav.position);
    ref.velocity = toD(f.nav.velocity);
    ref.p = toD(f.p15);
    ref.qNoise = toD(f.q15);
    ref.r = toD(f.r);
    ref.fixPending = f.fixSlot.pending != 0;
    ref.fix = toD(f.fixSlot.position);
    return ref;
}

InsFilter initialised(const Vec3& arm = {0.01f, -0.02f, 0.03f}) {
    InsFilter f{};
    f.init(arm);
    return f;
}
}  // namespace

TEST(InsFilterInit, SetsTheNoiseModelAndKeepsTheCounters) {
    InsFilter f{};
    // Set before init, so that the checks below can tell a kept value from a reset one.
    f.warmupCounter = 61;
    f.noFixCount = 2;
    f.previousRate = {0.1f, 0.2f, 0.3f};
    f.lastOutputPosition = {1, 2, 3};
    f.init({0.5f, 0.25f, -0.125f});

    EXPECT_EQ(f.leverArm, (Vec3{0.5f, 0.25f, -0.125f}));
    EXPECT_EQ(f.warmupCounter, 61);  // a second init does not repeat the warm-up
    EXPECT_EQ(f.noFixCount, 2);
    EXPECT_EQ(f.previousRate, (Vec3{0.1f, 0.2f, 0.3f}));
    EXPECT_EQ(f.lastOutputPosition, (Vec3{1, 2, 3}));
    EXPECT_EQ(f.nav.q.w, 1.0f);
    EXPECT_EQ(f.nav.mode, 2);
    EXPECT_EQ(f.alignQ.w, 1.0f);

    // Squares of the sigmas: 5 deg, 3 deg/h; 0.2 deg, 0.1 m/s, 0.1 m, 700 deg/h, 13 mg.
    EXPECT_FLOAT_EQ(f.p6(0, 0), float(0.08726646259971647 * 0.08726646259971647));
    EXPECT_FLOAT_EQ(f.p6(5, 5), float(1.4544410433286079e-5 * 1.4544410433286079e-5));
    EXPECT_FLOAT_EQ(f.r6(0, 0), float(0.00951182 * 0.00951182));
    EXPECT_FLOAT_EQ(f.r6(3, 3), 0.0025f);
    // The diagonal runs in blocks of three: attitude from 0, velocity from 3, position from 6,
    // then the gyro and accelerometer terms from 9 and 12. Index 4 is thus a velocity, 0.1 squared
    // = 0.01, and index 13 an accelerometer term, 13 mg = 0.127478 m/s^2.
    EXPECT_FLOAT_EQ(f.p15(0, 0), float(0.0034906585560035243 * 0.0034906585560035243));
    EXPECT_FLOAT_EQ(f.p15(4, 4), 0.01f);
    EXPECT_FLOAT_EQ(f.p15(13, 13), float(0.127478 * 0.127478));
    // Position has no process noise of its own; its uncertainty can only grow through the other
    // states.
    EXPECT_EQ(f.q15(7, 7), 0.0f);
    EXPECT_FLOAT_EQ(f.q15(12, 12), float(0.009806 * 0.009806));
    EXPECT_FLOAT_EQ(f.r(1, 1), float(0.008 * 0.008));
    // The measurement matrix picks out states 6 to 8, so a fix observes the position error
    // directly.
    EXPECT_EQ(f.h(0, 6), 1.0f);
    EXPECT_EQ(f.h(2, 8), 1.0f);
    EXPECT_EQ(f.h(0, 0), 0.0f);
    EXPECT_EQ(f.p15(0, 1), 0.0f);
}

TEST(InsFilterEngine, LeverArmCompensationAddsTangentialAndCentripetalForce) {
    InsFilter f = initialised({0.1f, 0.0f, 0.0f});
    // The angular acceleration is the change from this rate over one step: (2 - 1) / (1/120 s) =
    // 120 rad/s^2.
    f.previousRate = {0.0f, 0.0f, 1.0f};
    f.increments.angle = {0.0f, 0.0f, 2.0f};  // rad/s
    // At this stage the fields hold a rate and a specific force, not yet multiplied by the step
    // length as they are for the filter steps below.
    f.increments.velocity = {0.0f, 0.0f, 9.806f};
    f.leverArmCompensate(kDt);
    // alpha = (0, 0, 120) rad/s^2: alpha x r = (0, 12, 0); omega x (omega x r) = (-0.4, 0, 0).
    EXPECT_NEAR(f.increments.velocity[0], -0.4, 1e-5);
    EXPECT_NEAR(f.increments.velocity[1], 12.0, 1e-4);
    EXPECT_NEAR(f.increments.velocity[2], 9.806, 1e-6);
    // The new rate is kept for the next call's difference. The centripetal term uses it too: with
    // the old rate of 1 it would be -0.1 instead of -0.4.
    EXPECT_EQ(f.previousRate, (Vec3{0.0f, 0.0f, 2.0f}));
}

TEST(InsFilterEngine, OneLevellingStepMatchesTheReference) {
    InsFilter f = initialised();
    // A levelling attitude 3 degrees off, a tilted specific force and a small turn.
    f.alignQ = normalise({0.9996573f, 0.0261769f, -0.0010f, 0.0f});
    const Vec3 dTheta{0.001f, -0.002f, 0.0005f};
    const Vec3 force{0.3f, -0.2f, 9.7f};
    f.increments.angle = dTheta;
    f.increments.velocity = {float(force[0] * kDt), float(force[1] * kDt), float(force[2] * kDt)};

    kelo::test::ReferenceAlign ref{toD(f.alignQ), toD(f.p6), toD(f.q6), toD(f.r6)};
    kelo::test::referenceAlignStep(ref, toD(f.increments.angle), toD(f.increments.velocity), kDt);
    f.alignStep(kDt);

    expectNear(f.alignQ, ref.alignQ, 2e-6);
    expectRelativelyNear(f.p6, ref.p, 1e-5);
    // The levelling pulled the attitude: it moved by more than the gyro increment alone.
    const Quat gyroOnly = multiply(normalise({0.9996573f, 0.0261769f, -0.0010f, 0.0f}), rotationQuat(dTheta));
    EXPECT_GT(std::fabs(f.alignQ.x - gyroOnly.x), 1e-4);
}

TEST(InsFilterEngine, LevellingAtRestWithGravityAlongZKeepsTheIdentity) {
    InsFilter f = initialised();
    f.increments.angle = {};
    // The measured force equals gravity and the turn is zero, so there is nothing to correct; 100
    // steps would let a small bias in the correction build up and show.
    f.increments.velocity = {0.0f, 0.0f, float(9.806 * kDt)};
    for (int i = 0; i < 100; ++i) f.alignStep(kDt);
    EXPECT_NEAR(f.alignQ.w, 1.0, 1e-6);
    EXPECT_NEAR(f.alignQ.x, 0.0, 1e-6);
    EXPECT_NEAR(f.alignQ.y, 0.0, 1e-6);
    EXPECT_NEAR(f.alignQ.z, 0.0, 1e-6);
}

TEST(InsFilterEngine, OneErrorStateStepWithAFixMatchesTheReference) {
    InsFilter f = initialised();
    f.nav.q = normalise({0.95f, 0.05f, -0.1f, 0.28f});
    f.nav.position = {0.5f, -2.0f, 0.3f};
    f.nav.velocity = {0.1f, -0.2f, 0.05f};
    // Off-diagonal covariance so the update couples the blocks.
    for (size_t i = 0; i < 15; ++i)
        for (size_t j = 0; j < 15; ++j)
            if (i != j) f.p15(i, j) = 1e-6f * float((i * 7 + j * 3) % 5) * ((i + j) % 2 ? 1.0f : -1.0f);
    // Copies the upper triangle over the lower, because a covariance must be symmetric and the
    // formula above is not: entry (0,1) is 3e-6, while (1,0) comes out as 2e-6 and is replaced by
    // 3e-6.
    for (size_t i = 0; i < 15; ++i)
        for (size_t j = 0; j < i; ++j) f.p15(i, j) = f.p15(j, i);
    f.increments.angle = {0.002f, 0.001f, -0.003f};
    f.increments.velocity = {float(0.4 * kDt), float(-0.3 * kDt), float(9.9 * kDt)};
    // The fix lies 2 cm, -3 cm and 1 cm from the position, and the 1 marks it as pending. The step
    // clears the flag, so a fix is used once.
    f.fixSlot = {{0.52f, -2.03f, 0.31f}, 1};

    kelo::test::ReferenceEskf ref = referenceOf(f);
    kelo::test::referenceEskfStep(ref, toD(f.increments.angle), toD(f.increments.velocity), kDt);
    f.eskfStep(kDt);

    expectNear(f.nav.q, ref.q, 3e-6);
    expectNear(f.nav.position, ref.position, 2e-6);
    expectNear(f.nav.velocity, ref.velocity, 2e-5);
    expectRelativelyNear(f.p15, ref.p, 2e-5);
    EXPECT_EQ(f.fixSlot.pending, 0);
    // After the update the error state is zero again and no variance is negative.
    for (float x : f.x15) EXPECT_EQ(x, 0.0f);
    for (size_t i = 0; i < 15; ++i) EXPECT_GE(f.p15(i, i), 0.0f);
}

TEST(InsFilterEngine, WithoutAFixTheCovarianceOnlyPropagates) {
    InsFilter f = initialised();
    f.increments.angle = {0.001f, 0.0f, 0.0f};
    f.increments.velocity = {0.0f, 0.0f, float(9.806 * kDt)};
    kelo::test::ReferenceEskf ref = referenceOf(f);
    const Mat<15, 15> before = f.p15;
    for (int i = 0; i < 10; ++i) {
        kelo::test::referenceEskfStep(ref, toD(f.increments.angle), toD(f.increments.velocity), kDt);
        f.eskfStep(kDt);
    }
    expectRelativelyNear(f.p15, ref.p, 2e-5);
    for (size_t i = 0; i < 15; ++i) EXPECT_GE(f.p15(i, i), before(i, i)) << i;
    // Ten steps last 1/12 s, in which a velocity sigma of 0.1 m/s amounts to about 8 mm; this adds
    // roughly 7e-5 to the starting variance of 0.01.
    EXPECT_GT(f.p15(6, 6), before(6, 6));  // the position uncertainty grew through the velocity
    expectNear(f.nav.q, ref.q, 2e-6);
}

TEST(InsFilterEngine, PredictAheadExtrapolatesByTheMillisecondsGiven) {
    NavState nav{kIdentityQuat, {1.0f, 2.0f, 3.0f}, {0.5f, 0.0f, 0.0f}, {}, 2};
    Increments inc{};
    inc.velocity = {0.0f, 0.0f, float(9.806 * kDt)};  // gravity cancelled: no acceleration
    inc.angle = {0.0f, 0.0f, float(1.0 * kDt)};       // 1 rad/s about z
    // The 9 ms are longer than one step of about 8.33 ms, so a result that merely advanced by one
    // step would miss the tolerances below.
    predictAhead(nav, inc, 9, kDt);
    EXPECT_NEAR(nav.position[0], 1.0 + 0.5 * 0.009, 1e-6);
    EXPECT_NEAR(nav.velocity[0], 0.5, 1e-6);
    EXPECT_NEAR(nav.velocity[2], 9.806 * (kDt - 0.009), 1e-6);  // one step's dv against 9 ms of gravity
    // The turn is scaled to the time given: 1 rad/s for 9 ms is 0.009 rad, while the bare step
    // increment would give 0.00833.
    EXPECT_NEAR(yaw(nav.q), 0.009, 1e-6);
}

TEST(InsFilterEngine, WarmUpLevelsForSixtyStepsAndHandsOverOnTheSixtyFirst) {
    InsFilter f = initialised();
    // A position away from zero makes the hand-over visible as a jump from 0 to 0.25.
    f.fixSlot.position = {0.25f, 0.0f, 0.0f};
    f.increments.velocity = {0.0f, 0.0f, float(9.806 * kDt)};
    for (int step = 1; step <= 60; ++step) {
        EXPECT_FALSE(f.warmUp(kDt)) << step;
        EXPECT_EQ(f.nav.position[0], 0.0f) << step;
    }
    // The hand-over call still returns false, so a driver that updates on true does its first
    // ordinary update one step later.
    EXPECT_FALSE(f.warmUp(kDt));  // 61: hand-over
    EXPECT_EQ(f.nav.position[0], 0.25f);
    EXPECT_EQ(f.warmupCounter, 61);
    EXPECT_TRUE(f.warmUp(kDt));  // 62 on: the driver updates, the counter stays
    EXPECT_TRUE(f.warmUp(kDt));
    // The counter stops at 61, so a long run cannot overflow it. Because init keeps the counter,
    // 61 also marks a finished warm-up across a second init.
    EXPECT_EQ(f.warmupCounter, 61);
}
