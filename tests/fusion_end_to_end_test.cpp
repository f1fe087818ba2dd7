// The virtual kit's Air head through the library's decoder: Air head frames
// (versions 2 and 3) with the matching headset samples handed in as the
// network link does. After warm-up the published head is within a stated
// distance of the ground truth and the heading offset has converged to the
// kit's yaw offset. The figures are printed by bench/fusion_accuracy_bench.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "fusion/process_fusion.h"
#include "kelo/kelo_fusion.h"
#include "sim/air_head_accuracy.h"
#include "sim/air_head_kit.h"
#include "support/decoder_fixture.h"

using namespace kelo;
using namespace kelo::test;

namespace {
constexpr double kDegree = std::numbers::pi / 180.0;

struct Case {
    const char* name;
    sim::AirHeadSettings settings;
    double seconds;
    double positionWarmUp;  // s before the positions count
    double headingWarmUp;   // s before the heading offsets count
    double rmsBound;        // m
    double maxBound;        // m
    double headingBound;    // rad
};

sim::AirHeadSettings settingsWith(uint8_t version, bool noisy, double yawOffset, uint64_t seed = 1) {
    sim::AirHeadSettings s;
    s.version = version;
    s.yawOffset = yawOffset;
    s.seed = seed;
    if (noisy) s.noise = sim::AirHeadNoise::realistic();
    return s;
}

float headingOffsetOf(const Bytes64& message) {
    float offset;
    std::memcpy(&offset, message.data() + 4, sizeof offset);
    return offset;
}

sim::AirHeadAccuracy runThroughDecoder(DecoderRig& rig, const Case& c) {
    sim::AirHeadKit kit(c.settings);
    sim::AirHeadAccuracyMeter meter;
    const size_t frames = size_t(c.seconds * sim::AirHeadKit::kFrameRateHz);
    for (size_t i = 0; i < frames; ++i) {
        const sim::AirHeadSample s = kit.next();
        rig.imu = s.imu;
        rig.feed(s.bytes);
        const KeloData published = rig.state->GetPublishedData();
        if (s.truth.time >= c.positionWarmUp)
            meter.addPosition(s.truth.headPoint, sim::trackingPointOf(published.head));
        if (s.truth.time >= c.headingWarmUp && !rig.publisher.deviceMessages.empty())
            meter.addHeadingOffset(c.settings.yawOffset, headingOffsetOf(rig.publisher.deviceMessages.back()));
    }
    return meter.result();
}
}  // namespace

class FusionEndToEnd : public ::testing::TestWithParam<Case> {};

TEST_P(FusionEndToEnd, HeadReachesTheGroundTruthAndTheHeadingOffsetConverges) {
    const Case& c = GetParam();
    DecoderRig rig;
    const sim::AirHeadAccuracy a = runThroughDecoder(rig, c);
    EXPECT_EQ(rig.state->GetHeadType(), eVx1AirHead);
    ASSERT_GT(a.positions, 1000u);
    EXPECT_LT(a.rmsPositionError, c.rmsBound) << c.name;
    EXPECT_LT(a.maxPositionError, c.maxBound) << c.name;
    ASSERT_GT(a.headings, 1000u);
    EXPECT_LT(a.maxHeadingError, c.headingBound) << c.name << " last " << a.lastHeadingError / kDegree << " deg";
    EXPECT_EQ(processHeadFusion()->heldCalls(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Kit, FusionEndToEnd,
    ::testing::Values(
        // Without noise the error left is the geometry's: the fixes of the outer
        // groups sit 5 and 9 mm from where the head point's offsets put them.
        Case{"clean, tilted base station", settingsWith(3, false, 20.0 * kDegree), 20.0, 3.0, 5.0, 0.012, 0.02,
             0.5 * kDegree},
        Case{"clean, no base quaternion", settingsWith(2, false, -35.0 * kDegree), 20.0, 3.0, 5.0, 0.012, 0.02,
             0.5 * kDegree},
        Case{"noise, drops and outliers", settingsWith(3, true, 20.0 * kDegree), 30.0, 3.0, 5.0, 0.015, 0.06,
             1.5 * kDegree},
        Case{"noise, another seed, offset across the half turn", settingsWith(3, true, 170.0 * kDegree, 7), 30.0,
             3.0, 5.0, 0.015, 0.06, 1.5 * kDegree}),
    [](const ::testing::TestParamInfo<Case>& info) { return "case" + std::to_string(info.index); });

TEST(FusionEndToEndExports, TheExportedCallsFuseTheKitAsTheDecoderDoes) {
    EXPECT_EQ(WHO_AM_I(), 37);
    EXPECT_EQ(init_Kelo_sins(), 0);
    sim::AirHeadKit kit(settingsWith(3, true, 20.0 * kDegree));
    sim::AirHeadAccuracyMeter meter;
    FusionOutput out{};
    float previous = 0.0f;
    int headings = 0;
    for (int i = 0; i < 120 * 15; ++i) {
        const sim::AirHeadSample s = kit.next();
        ASSERT_EQ(Kelo_sins(s.bytes.data(), &s.imu, &out, &previous, previous), 0);
        previous = out.values[13];
        headings += out.opticalHeading;
        if (s.truth.time > 3.0) meter.addPosition(s.truth.headPoint, {out.values[0], out.values[1], out.values[2]});
        if (s.truth.time > 5.0) meter.addHeadingOffset(20.0 * kDegree, out.values[13]);
    }
    EXPECT_GT(headings, 1000);
    EXPECT_LT(meter.result().rmsPositionError, 0.015);
    EXPECT_LT(meter.result().maxHeadingError, 1.5 * kDegree);

    // The internal seam puts the process-wide fusion back as it was at load.
    resetProcessFusionForTests();
    EXPECT_EQ(processStepLength().seconds(), fusion::StepLength::kStartupSeconds);
    const sim::AirHeadSample s = kit.next();
    Kelo_sins(s.bytes.data(), &s.imu, &out, nullptr, 0.0f);
    EXPECT_EQ(out.values[0], 0.0f);
    EXPECT_EQ(out.values[3], 1.0f);
    EXPECT_NEAR(out.values[13], 0.0f, 1e-4f);  // the smoother starts again from 0
}
