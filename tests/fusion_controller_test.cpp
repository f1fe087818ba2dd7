// The hand-controller driver: the axis exchange, the unit conversion and the
// output mapping, the 10 m cap, 30 steps of coasting, interpolated samples,
// the stillness hold; and the decoder's two filters.
#include <gtest/gtest.h>

#include <cmath>

#include "fusion/controller_filter.h"
#include "fusion/process_fusion.h"
#include "support/fake_decoder_parts.h"

using namespace kelo::fusion;

namespace {
// Drives controllerStep with hand-made samples and checks both the ControllerData record and the
// filter's own state. Samples are in raw units and decoder axes; the filter works with the second
// and third axes exchanged, and the output mapping exchanges them back. Several tests warm a
// filter up, overwrite its navigation state and then step without a fix, so that no measurement
// pulls on the chosen values. The last test uses the decoder's pair of filters and the
// process-wide step length instead.
constexpr double kDt = StepLength::kRunningSeconds;
// Raw gyro counts for 1 rad/s: a rate of 0.1 rad/s is fed in as 93.75.
constexpr float kGyroPerRadS = 937.5f;

// The default turn of 40 counts, about 0.043 rad/s, is too fast to count as still, so warm-up
// leaves stillCount at 0. The stillness test relies on that.
ControllerSample sample(const Vec3& position, bool valid, const Vec3& gyroRaw = {0.0f, 0.0f, 40.0f}) {
    ControllerSample s{};
    s.position = position;
    s.accel = {0.0f, 0.0f, 980.6f};  // 9.806 m/s^2 up: at rest
    s.gyro = gyroRaw;
    s.valid = valid ? 1 : 0;
    return s;
}

Vec3 positionOf(const ControllerData& d) { return {d.position.x, d.position.y, d.position.z}; }

// Past the warm-up, held at fixes of `at` (decoder axes).
ControllerFilter warmed(ControllerData& out, const Vec3& at = {0.2f, 1.1f, -1.5f}, int steps = 62) {
    // Warm-up takes 61 steps, so the default of 62 ends with one ordinary update. The last sample
    // carries a fix, so a run of missing fixes afterwards is counted from zero.
    ControllerFilter f{};
    initControllerFilter(f);
    for (int i = 0; i < steps; ++i) controllerStep(f, sample(at, true), out, kDt);
    return f;
}
}  // namespace

TEST(ControllerFilter, InitialisesWithTheControllerLeverArmAndTheDefaultNoise) {
    ControllerFilter f{};
    initControllerFilter(f);
    EXPECT_EQ(f.ins.leverArm, (Vec3{-0.00932f, 0.0753f, -0.0045f}));
    EXPECT_FLOAT_EQ(f.ins.r(0, 0), float(0.004 * 0.004));
    EXPECT_FLOAT_EQ(f.ins.r(1, 1), float(0.008 * 0.008));
    EXPECT_EQ(f.stillCount, 0);
}

TEST(ControllerFilter, ExchangesTheSecondAndThirdAxesBothWays) {
    ControllerData out{};
    // The 400 steps let the filter settle within the 2 mm checked below. Three different
    // coordinates expose a missed exchange: (1, 2, 3) enters the filter as (1, 3, 2) and leaves as
    // (1, 2, 3).
    ControllerFilter f = warmed(out, {1.0f, 2.0f, 3.0f}, 400);
    controllerStep(f, sample({1.0f, 2.0f, 3.0f}, true), out, kDt);
    EXPECT_EQ(f.ins.fixSlot.position, (Vec3{1.0f, 3.0f, 2.0f}));  // the fix handed to the filter
    EXPECT_NEAR(f.ins.nav.position[1], 3.0f, 2e-3f);
    const Vec3 p = positionOf(out);
    EXPECT_NEAR(p[0], 1.0f, 2e-3f);
    EXPECT_NEAR(p[1], 2.0f, 2e-3f);
    EXPECT_NEAR(p[2], 3.0f, 2e-3f);
}

TEST(ControllerFilter, MapsAttitudeVelocityAndRateIntoTheRecord) {
    ControllerData out{};
    ControllerFilter f = warmed(out);
    f.ins.nav.q = normalise({0.9f, 0.1f, 0.2f, 0.3f});
    f.ins.nav.velocity = {0.1f, 0.2f, 0.3f};
    const Vec3 rate{0.1f, 0.2f, 0.3f};
    controllerStep(f, sample({}, false, {rate[0] * kGyroPerRadS, rate[1] * kGyroPerRadS, rate[2] * kGyroPerRadS}),
                   out, kDt);
    // Read after the step, because the step integrates the sample into the state; the record must
    // match what the state became, not the values set above.
    const Quat q = f.ins.nav.q;
    EXPECT_EQ(out.rotation.x, -q.x);
    EXPECT_EQ(out.rotation.y, -q.z);
    EXPECT_EQ(out.rotation.z, -q.y);
    EXPECT_EQ(out.rotation.w, q.w);
    EXPECT_EQ(out.velocity.x, f.ins.nav.velocity[0]);
    EXPECT_EQ(out.velocity.y, f.ins.nav.velocity[2]);
    EXPECT_EQ(out.velocity.z, -f.ins.nav.velocity[1]);
    // The filter's rate (0.1, 0.2, 0.3) becomes (0.1, 0.3, -0.2): the last two are exchanged and
    // the new third one changes sign.
    EXPECT_NEAR(out.angularVelocity.x, 0.1f, 1e-6f);
    EXPECT_NEAR(out.angularVelocity.y, 0.3f, 1e-6f);
    EXPECT_NEAR(out.angularVelocity.z, -0.2f, 1e-6f);
}

TEST(ControllerFilter, CapsEveryPositionComponentAtTenMetres) {
    ControllerData out{};
    ControllerFilter f = warmed(out);
    // These are filter axes. The exchange puts 11 in y and 0.5 in z, so the cap shows on x and y
    // while z passes through.
    f.ins.nav.position = {12.0f, 0.5f, 11.0f};
    f.ins.nav.velocity = {};
    controllerStep(f, sample({}, false), out, kDt);
    EXPECT_EQ(out.position.x, 10.0f);
    EXPECT_EQ(out.position.y, 10.0f);
    EXPECT_NEAR(out.position.z, 0.5f, 1e-4f);
    EXPECT_EQ(f.heldPosition, positionOf(out));
}

TEST(ControllerFilter, ThirtyMissingFixesCoastAndTheThirtyFirstFreezes) {
    ControllerData out{};
    ControllerFilter f = warmed(out);
    // At 0.5 m/s a step of 1/120 s moves x by about 4 mm, enough for the strict comparison on each
    // coasting step.
    f.ins.nav.velocity = {0.5f, 0.0f, 0.0f};
    Vec3 previous = positionOf(out);
    for (int missing = 1; missing <= 30; ++missing) {
        controllerStep(f, sample({}, false), out, kDt);
        EXPECT_GT(out.position.x, previous[0]) << missing;
        previous = positionOf(out);
    }
    for (int missing = 31; missing <= 40; ++missing) {
        controllerStep(f, sample({}, false), out, kDt);
        EXPECT_EQ(positionOf(out), previous) << missing;
        EXPECT_EQ(out.velocity.x, 0.0f);
        EXPECT_EQ(out.rotation.w, f.ins.nav.q.w);  // the attitude keeps integrating
    }
}

TEST(ControllerFilter, InterpolatedSamplesNeverCountAsMissing) {
    ControllerData out{};
    ControllerFilter f = warmed(out);
    f.ins.nav.velocity = {0.5f, 0.0f, 0.0f};
    for (int i = 1; i <= 100; ++i) {
        const float before = out.position.x;
        ControllerSample s = sample({}, false);
        // valid is 0 as in the coasting test, yet this flag keeps the output moving for 100 steps,
        // far past the 30 allowed there.
        s.interpolated = 1;
        controllerStep(f, s, out, kDt);
        EXPECT_NE(out.position.x, before) << i;
    }
    EXPECT_EQ(f.ins.noFixCount, 0);
}

TEST(ControllerFilter, SixtyOneStillSamplesFreezeTheOutputForGood) {
    ControllerData out{};
    ControllerFilter f = warmed(out);
    const Vec3 stillGyro{3.0f, 4.0f, 0.0f};  // |gyro| = 5 raw counts
    for (int i = 1; i <= 60; ++i) {
        controllerStep(f, sample({0.2f, 1.1f, -1.5f}, true, stillGyro), out, kDt);
        ASSERT_EQ(f.still, 0) << i;
    }
    // The rate is nonzero before the freeze, so the zeros checked below are the work of the
    // freeze.
    EXPECT_NE(out.angularVelocity.x, 0.0f);
    const Vec3 held = f.heldPosition;
    // This fix lies at least 0.3 m away on each axis, so an output that still followed the fixes
    // would visibly leave the held position.
    controllerStep(f, sample({0.5f, 1.5f, -1.0f}, true, stillGyro), out, kDt);  // 61
    EXPECT_EQ(f.still, 1);
    EXPECT_EQ(positionOf(out), held);
    EXPECT_EQ(out.velocity.x, 0.0f);
    EXPECT_EQ(out.angularVelocity.x, 0.0f);  // the rate written in step 2 is cleared
    EXPECT_EQ(out.angularVelocity.y, 0.0f);

    // Motion clears the still flag but leaves stillCount at 61. The next still sample makes it 62
    // and freezes the output without another 60 samples.
    controllerStep(f, sample({0.2f, 1.1f, -1.5f}, true, {50.0f, 0.0f, 0.0f}), out, kDt);  // motion
    EXPECT_EQ(f.still, 0);
    EXPECT_NE(out.angularVelocity.x, 0.0f);
    const Vec3 moved = f.heldPosition;
    controllerStep(f, sample({0.9f, 1.9f, -0.5f}, true, stillGyro), out, kDt);  // still again: at once
    EXPECT_EQ(f.still, 1);
    EXPECT_EQ(positionOf(out), moved);
    EXPECT_EQ(f.stillCount, 62);
}

TEST(ControllerFilters, TheDecoderOwnsBothHandsInitialisedWithTheSharedStepLength) {
    kelo::test::DecoderRig rig;
    ControllerFilters& filters = rig.decoder->controllerFilters();
    for (int hand : {1, 2}) {
        EXPECT_EQ(filters.filter(hand).ins.nav.mode, 2) << hand;
        EXPECT_EQ(filters.filter(hand).ins.leverArm, (Vec3{-0.00932f, 0.0753f, -0.0045f}));
    }
    EXPECT_NE(&filters.filter(1), &filters.filter(2));
    // Must be read before setStepLength, which switches the process-wide length.
    EXPECT_EQ(kelo::processStepLength().seconds(), StepLength::kStartupSeconds);
    filters.setStepLength();
    EXPECT_EQ(kelo::processStepLength().seconds(), StepLength::kRunningSeconds);

    ControllerData out{};
    // 70 steps outlast the warm-up, so the right hand reports a fused position.
    for (int i = 0; i < 70; ++i) filters.step(ControllerFilters::kRight, sample({0.2f, 1.1f, -1.5f}, true), out);
    EXPECT_NEAR(out.position.y, 1.1f, 0.05f);
    EXPECT_EQ(filters.filter(1).ins.warmupCounter, 0);  // the left hand untouched
}
