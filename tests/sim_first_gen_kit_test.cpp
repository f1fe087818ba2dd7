// The first-generation virtual kit decoded end to end: hand frames (with and
// without skipped sequence numbers) and split pairs of both layout classes go
// through the decoder, whose controller filters must follow the kit's
// trajectories, whose head and batteries match the kit's truth, and whose
// button events reach the listener.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "sim/first_gen_kit.h"
#include "support/first_gen_rig.h"
#include "base/packed_record_access.h"

using namespace kelo;
using namespace kelo::test;
using kelo::sim::FirstGenKit;
using kelo::sim::FirstGenKitSettings;
using kelo::sim::FirstGenProduct;
using kelo::sim::Device;

namespace {
constexpr double kWarmUpSeconds = 3.0;

struct Accuracy {
    double sumSquares = 0.0;
    int samples = 0;
    double rms() const { return samples ? std::sqrt(sumSquares / samples) : INFINITY; }
};

double squaredError(const KELOVR::KVector3& got, const KELOVR::KVector3& truth, float originY) {
    const double dx = got.x - truth.x, dy = got.y - (truth.y - originY), dz = got.z - truth.z;
    return dx * dx + dy * dy + dz * dz;
}

// Feeds `seconds` of the kit; returns the position RMS of both hands after warm-up.
KELO_PACKED_RECORD_ACCESS Accuracy follow(FirstGenRig& rig, FirstGenKit& kit, double seconds) {
    // One count of rounding; class 2 smooths and holds the head.
    const double headTolerance = kit.settings().product == FirstGenProduct::Split2 ? 3e-3 : 1.5e-4;
    Accuracy acc;
    const float originY = kit.settings().headOrigin.y;
    while (kit.time() < seconds) {
        sim::FirstGenKitFrame f = kit.next();
        rig.clock.advanceNs(int64_t(1e9 / kit.settings().frameRateHz / double(f.bytes.size() == 1 ? 2 : 1)));
        for (auto& bytes : f.bytes) {
            if (f.bytes.size() == 1) rig.decoder->DecodeHandFrame(bytes.data());
            else rig.decoder->DecodeSplitFrame(bytes.data());
        }
        const KeloData r = rig.published();
        EXPECT_TRUE(allFinite(r));
        // Within the room from the first frame on, the filters' warm-up included.
        for (const ControllerData* hand : {&r.leftHand, &r.rightHand})
            EXPECT_LT(std::fabs(hand->position.y), 5.0f) << "at " << f.time << " s";
        if (f.time < kWarmUpSeconds) continue;
        if (f.device != Device::RightHand) acc.sumSquares += squaredError(r.leftHand.position, f.left.position, originY), ++acc.samples;
        if (f.device != Device::LeftHand) acc.sumSquares += squaredError(r.rightHand.position, f.right.position, originY), ++acc.samples;
        if (f.device != Device::RightHand) {
            EXPECT_EQ(r.leftHand.battery, f.expected.leftHand.battery);
        }
        if (f.device != Device::LeftHand) {
            EXPECT_NEAR(r.head.position.x, f.expected.head.position.x, headTolerance);
            EXPECT_NEAR(r.head.position.y, f.expected.head.position.y, headTolerance);
            EXPECT_NEAR(r.head.position.z, f.expected.head.position.z, headTolerance);
            EXPECT_EQ(r.baseStation.battery, f.expected.baseStation.battery);
        }
    }
    return acc;
}

FirstGenKitSettings settingsFor(FirstGenProduct product) {
    FirstGenKitSettings s;
    s.product = product;
    s.key = kFirstGenTestKey;
    s.buttons = false;  // a recenter press would turn the filters mid-run
    return s;
}
}  // namespace

struct KitCase {
    const char* name;
    FirstGenProduct product;
    int gapEvery, gapLength;
    double rmsBound;  // m; achieved: hand 0.5 mm, gaps 0.6 mm, split1 0.5 mm, split2 0.1 mm
};

class FirstGenKitStream : public ::testing::TestWithParam<KitCase> {};

TEST_P(FirstGenKitStream, DecodedPosesFollowTheTrajectory) {
    const KitCase& c = GetParam();
    FirstGenKitSettings s = settingsFor(c.product);
    s.gapEvery = c.gapEvery, s.gapLength = c.gapLength;
    FirstGenRig rig;
    FirstGenKit kit(s);
    const Accuracy acc = follow(rig, kit, 20.0);
    std::printf("%s: position RMS after %.0f s warm-up: %.4f m over %d samples\n", c.name, kWarmUpSeconds, acc.rms(),
                acc.samples);
    EXPECT_LT(acc.rms(), c.rmsBound);
}

INSTANTIATE_TEST_SUITE_P(
    Products, FirstGenKitStream,
    ::testing::Values(KitCase{"hand", FirstGenProduct::Hand, 0, 0, 0.01},
                      KitCase{"hand_gaps", FirstGenProduct::Hand, 7, 3, 0.01},
                      KitCase{"split1", FirstGenProduct::Split1, 0, 0, 0.002},
                      KitCase{"split2", FirstGenProduct::Split2, 0, 0, 0.01}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FirstGenKitStream, HandFramesRaiseButtonEvents) {
    FirstGenKitSettings s = settingsFor(FirstGenProduct::Hand);
    s.buttons = true;
    FirstGenRig rig;
    FirstGenKit kit(s);
    follow(rig, kit, 8.0);
    int pressed = 0, released = 0;
    for (const auto& call : rig.listener.buttons) (call.kind == 'P' ? pressed : released) += call.kind != 'D';
    EXPECT_GE(pressed, 8);
    EXPECT_GE(released, 8);
    // Single presses only: nothing recenters.
    EXPECT_EQ(rig.listener.calibrations, 0);
}

// The recenter press doubled within 60 ms reaches the listener as one double
// click and one calibration per hand (both hands press it once in 8 s).
TEST(FirstGenKitStream, DoubledRecenterPressCalibratesOncePerHand) {
    for (FirstGenProduct product : {FirstGenProduct::Hand, FirstGenProduct::Split1, FirstGenProduct::Split2}) {
        FirstGenKitSettings s = settingsFor(product);
        s.buttons = true;
        s.recenterDoublePress = true;
        FirstGenRig rig;
        FirstGenKit kit(s);
        follow(rig, kit, 8.0);
        std::vector<RecordingListener::ButtonCall> doubles;
        for (const auto& call : rig.listener.buttons)
            if (call.kind == 'D') doubles.push_back(call);
        EXPECT_EQ(doubles, (std::vector<RecordingListener::ButtonCall>{{'D', 2, 8}, {'D', 1, 8}})) << int(product);
        EXPECT_EQ(rig.listener.calibrations, 2) << int(product);
        EXPECT_EQ(rig.state->GetCalibrationCount(), 2u) << int(product);
    }
}
