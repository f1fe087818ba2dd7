// The Air head driver and the group fusion: the warm-up, the degradation
// without fixes, the candidate choice, the stillness test, the jump gate, the
// heading correction and the offset smoother, and the stage order of one
// call with its state groups.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "fusion/air_head_fusion.h"
#include "fusion/sensor_geometry.h"

using namespace kelo::fusion;
using kelo::AirSample;

namespace {
constexpr double kDt = StepLength::kRunningSeconds;
constexpr double kDegree = std::numbers::pi / 180.0;

// A head at rest, turning slowly about x so that it is never still.
HeadImuRecord restingImu(float rate = 0.05f) {
    HeadImuRecord r{};
    r.values[2] = 9.806f;
    r.values[3] = rate;
    r.values[9] = 1.0f;
    return r;
}

// Group 2 sees its pair: a fix about 2 m in front.
AirSample centreGroupOnly() {
    AirSample s;
    s.opticalPresent = true;
    s.pairs[AirSample::kPair2] = {900, -1800};
    s.ranges = {0, 20000, 0};
    return s;
}

InsMeasurement restingMeasurement(const Vec3& position, bool valid) {
    InsMeasurement m{};
    m.position = position;
    m.specificForce = {0.0f, 0.0f, 9.806f};
    m.angularRate = {0.05f, 0.0f, 0.0f};
    m.valid = valid ? 1 : 0;
    return m;
}

// A filter past its warm-up, with fixes at `at`.
AirFilter warmedFilter(InsOutput& out, const Vec3& at) {
    AirFilter f{};
    f.ins.init({0.0f, 0.0f, 0.0f});
    out = initialInsOutput();
    for (int i = 0; i < 62; ++i) filterStep(f, restingMeasurement(at, true), out, kDt);
    return f;
}
}  // namespace

TEST(AirHeadFusion, OutputStaysInitialForSixtyOneCallsAndTheRateFollowsFromTheFirst) {
    StepLength dt;
    AirHeadFusion fusion(dt);
    fusion.init();
    const HeadImuRecord imu = restingImu(0.07f);
    FusionOutput out{};
    for (int call = 1; call <= 61; ++call) {
        fusion.step(centreGroupOnly(), imu, out, 0.0f);
        EXPECT_EQ(out.values[0], 0.0f) << call;
        EXPECT_EQ(out.values[1], 0.0f) << call;
        EXPECT_EQ(out.values[2], 0.0f) << call;
        EXPECT_EQ(out.values[3], 1.0f) << call;
        EXPECT_EQ(out.values[7], 0.0f) << call;
        EXPECT_EQ(out.values[10], 0.07f) << call;
    }
    fusion.step(centreGroupOnly(), imu, out, 0.0f);  // 62: the first output
    EXPECT_NE(out.values[1], 0.0f);
    EXPECT_LT(out.values[1], -0.1f);  // pulled towards the fix 2 m in front
}

TEST(AirHeadFusion, StepLengthIsTheStartUpValueUntilInitialisation) {
    StepLength dt;
    AirHeadFusion fusion(dt);
    EXPECT_EQ(dt.seconds(), 0.0166666666666);
    EXPECT_EQ(fusion.whoAmI(), 37);
    EXPECT_EQ(fusion.init(), 0);
    EXPECT_EQ(dt.seconds(), 1.0 / 120.0);
}

TEST(AirHeadFusion, ASecondInitRestartsTheFiltersWithoutAnotherWarmUp) {
    StepLength dt;
    AirHeadFusion fusion(dt);
    fusion.init();
    HeadImuRecord tilted = restingImu();
    tilted.values[1] = float(9.806 * std::sin(10.0 * kDegree));  // levelled to a 10 degree tilt
    tilted.values[2] = float(9.806 * std::cos(10.0 * kDegree));
    FusionOutput out{};
    for (int i = 0; i < 200; ++i) fusion.step(centreGroupOnly(), tilted, out, 0.0f);
    EXPECT_LT(out.values[3], 0.998f);  // the levelled tilt

    fusion.init();
    const AirHeadState reset = fusion.state();
    EXPECT_EQ(reset.filters[AirHeadState::kFused].ins.nav.position, (Vec3{}));
    EXPECT_EQ(reset.filters[AirHeadState::kFused].ins.warmupCounter, 61);
    EXPECT_FLOAT_EQ(reset.filters[AirHeadState::kFused].ins.r(0, 0), float(0.021 * 0.021));
    fusion.step(centreGroupOnly(), tilted, out, 0.0f);
    EXPECT_NEAR(out.values[3], 1.0f, 1e-4f);  // written at once, from the identity attitude
    // The armed jump gate holds the restarted fix back for at most 21 calls,
    // far fewer than a new warm-up would take.
    for (int i = 0; i < 22; ++i) fusion.step(centreGroupOnly(), tilted, out, 0.0f);
    EXPECT_LT(out.values[1], -1.5f);
}

TEST(AirHeadFusion, AFrameWithoutOpticalBlockKeepsTheFixesAndTheHeadingOffset) {
    StepLength dt;
    AirHeadFusion fusion(dt);
    fusion.init();
    FusionOutput out{};
    for (int i = 0; i < 100; ++i) fusion.step(centreGroupOnly(), restingImu(), out, 0.0f);
    const AirHeadState before = fusion.state();
    out.values[13] = 0.0f;

    AirSample dark = centreGroupOnly();
    dark.opticalPresent = false;
    dark.pairs[AirSample::kPair2] = {3000, 3000};  // not read
    fusion.step(dark, restingImu(), out, 0.0f);
    const AirHeadState after = fusion.state();
    EXPECT_EQ(after.groups[1].position, before.groups[1].position);
    for (const InsMeasurement& g : after.groups) EXPECT_EQ(g.valid, 0);
    EXPECT_EQ(out.opticalHeading, 0);
    EXPECT_EQ(out.values[13], float(double(before.groupFusion.previousOffsetDegrees) * std::numbers::pi / 180.0));
    // The filters integrated the inertial sample all the same.
    EXPECT_NE(after.filters[1].ins.nav.q.x, before.filters[1].ins.nav.q.x);
}

TEST(AirHeadFusion, TheReservedArgumentsChangeNothing) {
    StepLength dtA, dtB;
    AirHeadFusion a(dtA), b(dtB);
    a.init();
    b.init();
    FusionOutput outA{}, outB{};
    for (int i = 0; i < 80; ++i) {
        a.step(centreGroupOnly(), restingImu(), outA, 0.0f);
        b.step(centreGroupOnly(), restingImu(), outB, float(i) * 123.0f);
        for (int k = 0; k < 14; ++k) ASSERT_EQ(outA.values[k], outB.values[k]) << i << " " << k;
        ASSERT_EQ(outA.opticalHeading, outB.opticalHeading);
    }
}

TEST(AirHeadDriver, WithoutFixesTwoStepsIntegrateThenThePositionFreezes) {
    InsOutput out;
    AirFilter f = warmedFilter(out, {0.0f, 0.0f, 0.0f});
    f.ins.nav.velocity = {0.3f, 0.0f, 0.0f};
    const InsMeasurement noFix = restingMeasurement({}, false);

    filterStep(f, noFix, out, kDt);
    const float first = out.position[0];
    EXPECT_GT(first, 0.0f);
    filterStep(f, noFix, out, kDt);
    const float second = out.position[0];
    EXPECT_GT(second, first);
    EXPECT_GT(out.velocity[0], 0.2f);
    for (int i = 0; i < 3; ++i) {
        filterStep(f, noFix, out, kDt);
        EXPECT_EQ(out.position[0], second) << i;
        EXPECT_EQ(out.velocity, (Vec3{}));
    }
    EXPECT_EQ(f.ins.noFixCount, 2);

    filterStep(f, restingMeasurement({0.01f, 0.0f, 0.0f}, true), out, kDt);  // a fix resumes the output
    EXPECT_EQ(f.ins.noFixCount, 0);
    EXPECT_NE(out.position[0], second);
    EXPECT_EQ(f.lastValid, 1);
}

TEST(GroupFusion, CandidateNearestThePredictionWinsCentreGroupFirst) {
    struct Case {
        std::array<float, 3> distances;  // of the group candidates along x, m
        std::array<uint8_t, 3> valid;
        int winner;  // 0-based group, -1 none
    } cases[] = {
        {{0.010f, 0.005f, 0.005f}, {1, 1, 1}, 1},  // equal distances: group 2, visited first, stays
        {{0.010f, 0.005f, 0.004f}, {1, 1, 1}, 2},
        {{0.003f, 0.005f, 0.004f}, {1, 1, 1}, 0},
        {{0.010f, 0.001f, 0.004f}, {1, 0, 1}, 2},
        {{0.010f, 0.001f, 0.004f}, {0, 0, 0}, -1},
    };
    for (const Case& c : cases) {
        GroupFusionState state = initialGroupFusionState();
        state.predicted.position = {1.0f, -2.0f, 0.5f};
        std::array<InsOutput, 3> outputs{};
        std::array<InsMeasurement, 3> groups{};
        for (size_t k = 0; k < 3; ++k) {
            // output + offset (identity attitude) = the candidate.
            const Vec3 candidate{1.0f + c.distances[k], -2.0f, 0.5f};
            outputs[k].position = subtract(candidate, geometry::kGroupOffsets[k]);
            groups[k].valid = c.valid[k];
        }
        InsMeasurement fused{};
        fused.position = {7.0f, 7.0f, 7.0f};
        ImuSample imu{{0.0f, 0.0f, 9.806f}, {0.1f, 0.2f, 0.3f}, kIdentityQuat};
        selectFusedFix(state, outputs, groups, initialInsOutput(), imu, fused);
        if (c.winner < 0) {
            EXPECT_EQ(fused.valid, 0);
            EXPECT_EQ(fused.position, (Vec3{7.0f, 7.0f, 7.0f}));
        } else {
            EXPECT_EQ(fused.valid, 1);
            EXPECT_NEAR(fused.position[0], 1.0f + c.distances[size_t(c.winner)], 1e-6) << c.winner;
        }
        EXPECT_EQ(fused.angularRate, imu.angularRate);
    }
}

TEST(GroupFusion, StillFlagRisesOnTheTwoHundredFortySecondStillCall) {
    GroupFusionState state = initialGroupFusionState();
    const Vec3 still{0.0f, 0.0f, 0.03f};  // 0.0009 < 0.001
    for (int call = 1; call <= 241; ++call) {
        InsMeasurement fused{};
        fused.valid = 1;
        stillnessTest(state, still, fused);
        ASSERT_EQ(state.still, 0) << call;
        ASSERT_EQ(fused.valid, 1) << call;
    }
    for (int call = 242; call <= 300; ++call) {
        InsMeasurement fused{};
        fused.valid = 1;
        stillnessTest(state, still, fused);
        EXPECT_EQ(state.still, 1) << call;
        EXPECT_EQ(fused.valid, 0) << call;
    }
    InsMeasurement fused{};
    fused.valid = 1;
    stillnessTest(state, {0.0f, 0.0f, 0.04f}, fused);
    EXPECT_EQ(state.still, 0);
    EXPECT_EQ(state.stillCount, 0);
    EXPECT_EQ(fused.valid, 1);
}

TEST(GroupFusion, JumpGateArmsOnCall122AndRejectsTwentyOneJumps) {
    GroupFusionState state = initialGroupFusionState();
    auto gate = [&](float distance) {
        InsMeasurement fused{};
        fused.position = {distance, 0.0f, 0.0f};
        fused.valid = 1;
        jumpGate(state, fused);
        return fused.valid == 1;
    };
    for (int call = 1; call <= 121; ++call) {
        EXPECT_TRUE(gate(0.03f)) << call;  // not armed: nothing withheld
        EXPECT_EQ(state.gateArmed, 0) << call;
    }
    EXPECT_TRUE(gate(0.0f));  // 122
    EXPECT_EQ(state.gateArmed, 1);
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(gate(0.019f)) << "1.9 cm is always accepted";
    for (int rejection = 1; rejection <= 21; ++rejection) EXPECT_FALSE(gate(0.03f)) << rejection;
    EXPECT_TRUE(gate(0.03f));  // the 22nd is accepted and the gate disarms
    EXPECT_EQ(state.gateArmed, 0);
    for (int call = 1; call <= 121; ++call) EXPECT_TRUE(gate(0.03f)) << call;
    EXPECT_TRUE(gate(0.03f));  // re-armed on the 122nd
    EXPECT_EQ(state.gateArmed, 1);
    EXPECT_FALSE(gate(0.03f));
}

TEST(GroupFusion, AnOpticalHeadingRemovesAQuarterOfEveryFiltersYawError) {
    std::array<AirFilter, 4> filters{};
    std::array<InsOutput, 4> outputs{};
    for (size_t i = 0; i < 4; ++i) {
        filters[i].ins.init({});
        outputs[i] = initialInsOutput();
    }
    correctHeadings(filters, outputs, 30.0f);
    for (const AirFilter& f : filters) EXPECT_NEAR(yaw(f.ins.nav.q), 7.5 * kDegree, 1e-6);
}

namespace {
// An attitude of the given yaw, and the headset quaternion as delivered that
// has yaw 0.
Quat yawed(double degrees) { return rotationQuat({0.0f, 0.0f, float(degrees * kDegree)}); }
const Quat kHeadsetYawZero{1.0f, 0.0f, 0.0f, 0.0f};
}  // namespace

TEST(GroupFusion, OffsetSmootherFollowsAcrossTheWrap) {
    GroupFusionState state = initialGroupFusionState();
    state.previousOffsetDegrees = 179.0f;
    state.smoother.x = 179.0f;
    state.smoother.p = 1.0f;  // a smoother that has not settled, so the move shows in a few calls
    for (int i = 0; i < 30; ++i) {
        smoothHeadingOffset(state, yawed(-179.0), kHeadsetYawZero);  // h = -179, c = 181
        EXPECT_EQ(state.jumpCount, 0);
        EXPECT_GT(state.previousOffsetDegrees, 179.0f);
    }
    EXPECT_GT(state.previousOffsetDegrees, 180.0f);  // not bounded to +-180
    EXPECT_LT(state.previousOffsetDegrees, 181.0f);
}

TEST(GroupFusion, FortyOnePersistentJumpsReseedTheSmoother) {
    GroupFusionState state = initialGroupFusionState();
    for (int call = 1; call <= 40; ++call) {
        smoothHeadingOffset(state, yawed(50.0), kHeadsetYawZero);
        EXPECT_LT(state.previousOffsetDegrees, 1.0f) << call;  // filtered away, slowly
        EXPECT_EQ(state.jumpCount, call);
    }
    smoothHeadingOffset(state, yawed(50.0), kHeadsetYawZero);  // 41
    EXPECT_NEAR(state.previousOffsetDegrees, 50.0f, 1e-4f);
    EXPECT_EQ(state.jumpCount, 0);
    EXPECT_EQ(state.smoother.p, (1.0f - state.smoother.k) * state.smoother.pPredicted);

    // A run of jumps broken by one close offset starts counting again.
    GroupFusionState broken = initialGroupFusionState();
    for (int i = 0; i < 30; ++i) smoothHeadingOffset(broken, yawed(50.0), kHeadsetYawZero);
    smoothHeadingOffset(broken, yawed(0.5), kHeadsetYawZero);
    EXPECT_EQ(broken.jumpCount, 0);
    for (int i = 0; i < 30; ++i) smoothHeadingOffset(broken, yawed(50.0), kHeadsetYawZero);
    EXPECT_LT(broken.previousOffsetDegrees, 10.0f);  // still filtered, not re-seeded
}

TEST(GroupFusion, TheHeadsetQuaternionIsReadInTheTrackingAxes) {
    // Delivered (w, x, y, z) with y up: its yaw about y is the tracking frame's yaw about z,
    // with the tracking y taken from the delivered -z.
    const Quat delivered{float(std::cos(0.25)), 0.0f, float(std::sin(0.25)), 0.0f};  // 0.5 rad about delivered y
    EXPECT_NEAR(yaw(headsetInTrackingAxes(delivered)), 0.5, 1e-6);
    GroupFusionState state = initialGroupFusionState();
    state.smoother.p = 1e6f;  // take the first offset almost whole
    smoothHeadingOffset(state, yawed(40.0), delivered);
    EXPECT_NEAR(state.previousOffsetDegrees, 40.0 - 0.5 / kDegree, 1e-2);
}
