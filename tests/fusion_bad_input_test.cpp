// Bad input never crashes the fusion and never leaves a value that is not a
// number in its output or in the published head: hostile Air frames, broken
// inertial samples and a fusion that was never initialised.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "fusion/air_head_fusion.h"
#include "fusion/process_fusion.h"
#include "kelo/kelo_fusion.h"
#include "sim/air_head_kit.h"
#include "support/decoder_fixture.h"
#include "support/log_capture.h"

using namespace kelo;
using namespace kelo::test;

namespace {
using Frame64 = std::array<uint8_t, 64>;
// Feeds damaged Air frames and damaged inertial samples to the head fusion at three levels: the
// AirHeadFusion object, the exported Kelo_sins call and the decoder. Frames come from a table of
// hostile cases, samples from the simulated kit with chosen fields overwritten. A damaged frame is
// to be digested with finite output, whereas a non-finite or overflowing sample counts as a held
// call, after which the run goes on from the state before it. The exported call works on
// process-wide state, so runs that are compared with each other start with a reset.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// An Air frame (version 3, optical block present) whose every field
// (angles, ranges, quaternion) holds the same 16-bit value.
Frame64 airFrameOf(uint16_t field) {
    // The 16-bit fields are little-endian: 13 of them fill bytes 5 to 30 (ten angles, then three
    // ranges) and the four quaternion components fill bytes 51 to 58. For 20000, which is 0x4E20,
    // each pair holds 0x20 and then 0x4E.
    Frame64 f{};
    f[0] = 0x69;
    f[1] = 3;
    f[2] = 1;
    f[4] = 1;
    for (size_t k = 5; k <= 29; k += 2) {
        f[k] = uint8_t(field);
        f[k + 1] = uint8_t(field >> 8);
    }
    for (size_t k = 51; k <= 57; k += 2) {
        f[k] = uint8_t(field);
        f[k + 1] = uint8_t(field >> 8);
    }
    return f;
}

// Replaces only the ten angle fields in bytes 5 to 24; ranges and quaternion stay as the caller's
// frame had them. Going through uint16_t gives the two's-complement pattern: -16200 is 0xC0B8,
// stored as 0xB8, 0xC0.
Frame64 withAngles(Frame64 f, int16_t angle) {
    for (size_t k = 5; k <= 23; k += 2) {
        f[k] = uint8_t(uint16_t(angle));
        f[k + 1] = uint8_t(uint16_t(angle) >> 8);
    }
    return f;
}

std::vector<std::pair<const char*, Frame64>> hostileFrames() {
    Frame64 zeroQuaternion = airFrameOf(20000);
    for (size_t k = 51; k <= 58; ++k) zeroQuaternion[k] = 0;
    // With 16200 counts for 90 degrees, 900 counts are a harmless 5 degrees, which leaves the
    // ranges as the extreme part. The quaternion fields keep the filler value, so this frame has a
    // zero quaternion as well.
    Frame64 noRanges = withAngles(airFrameOf(0), 900);
    Frame64 farRanges = withAngles(airFrameOf(0xFFFF), 900);
    // The all zero frame also lacks the header bytes that airFrameOf writes; the decoder test puts
    // them back before feeding it.
    return {{"all zero", Frame64{}},
            {"every field 0x7FFF", airFrameOf(0x7FFF)},
            {"every field 0x8000", airFrameOf(0x8000)},
            {"angles of 90 degrees", withAngles(airFrameOf(20000), 16200)},
            {"angles of -90 degrees", withAngles(airFrameOf(20000), -16200)},
            {"angles of 270 degrees as counts", withAngles(airFrameOf(20000), 32767)},
            {"ranges 0", noRanges},
            {"ranges 65535", farRanges},
            {"a zero frame quaternion", zeroQuaternion}};
}

// A fusion 150 calls into the kit's stream.
struct RunningFusion {
    RunningFusion() {
        fusion.init();
        // These samples are used up, so the next draw from the kit is the 151st and follows
        // directly on the state of the fusion.
        for (int i = 0; i < 150; ++i) step(kit.next());
    }
    void step(const sim::AirHeadSample& s) { fusion.step(decodeAirSample(s.bytes.data()), s.imu, out, 0.0f); }

    // Members are built in declaration order and the constructor of fusion takes dt, so dt must
    // stay above it.
    fusion::StepLength dt;
    fusion::AirHeadFusion fusion{dt};
    sim::AirHeadKit kit;
    FusionOutput out{};
};

bool finite(const FusionOutput& out) {
    // std::isfinite also rejects infinity, which a check for NaN alone would let through.
    for (float v : out.values)
        if (!std::isfinite(v)) return false;
    return true;
}

bool finite(const KeloData& d) {
    const float* head[] = {&d.head.position.x, &d.head.position.y, &d.head.position.z, &d.head.rotation.x,
                           &d.head.rotation.y, &d.head.rotation.z, &d.head.rotation.w};
    for (const float* v : head)
        if (!std::isfinite(*v)) return false;
    return true;
}
}  // namespace

TEST(FusionBadInput, HostileFramesNeverLeaveANonNumberInTheOutput) {
    for (const auto& [name, bad] : hostileFrames()) {
        // A new fusion and kit for each frame keep the after-effects of one hostile frame out of
        // the next case.
        fusion::StepLength dt;
        fusion::AirHeadFusion fusion(dt);
        fusion.init();
        sim::AirHeadKit kit;
        FusionOutput out{};
        for (int i = 0; i < 400; ++i) {
            const sim::AirHeadSample s = kit.next();
            // Warm up on good frames, then every other frame hostile.
            const Frame64& frame = i > 100 && i % 2 ? bad : s.bytes;
            // The hostile calls are the odd ones from 101 to 399, 150 in total. Their inertial
            // sample stays good, so a bad output here would come from the frame.
            fusion.step(decodeAirSample(frame.data()), s.imu, out, 0.0f);
            ASSERT_TRUE(finite(out)) << name << " call " << i;
        }
        // Nothing here needs a held call: the arithmetic stays finite on its own.
        EXPECT_EQ(fusion.heldCalls(), 0u) << name;
    }
}

TEST(FusionBadInput, BrokenInertialSamplesHoldTheLastGoodOutput) {
    const float brokenValues[] = {kNaN, kInf, -kInf};
    // Fields 6, 7 and 8 are left out, so this test says nothing about a broken value there. Three
    // values times ten fields give 30 separate runs.
    const int readFields[] = {0, 1, 2, 3, 4, 5, 9, 10, 11, 12};
    for (float broken : brokenValues)
        for (int field : readFields) {
            RunningFusion run;
            // This has to be a copy, because later steps write into run.out itself.
            const FusionOutput good = run.out;
            sim::AirHeadSample s = run.kit.next();
            s.imu.values[field] = broken;
            // The same broken sample goes in three times: the hold has to last, and each call has
            // to be counted, which gives the 3 expected below.
            for (int i = 0; i < 3; ++i) {
                run.step(s);
                for (int k = 0; k < 14; ++k) ASSERT_EQ(run.out.values[k], good.values[k]) << field << " " << k;
                EXPECT_EQ(run.out.opticalHeading, 0);
            }
            EXPECT_EQ(run.fusion.heldCalls(), 3u);
            // Declared outside the loop because the check after it needs the truth that belongs to
            // the last sample fed.
            sim::AirHeadSample next;
            for (int i = 0; i < 50; ++i) {  // good samples go on from the state before the broken ones
                next = run.kit.next();
                run.step(next);
                ASSERT_TRUE(finite(run.out)) << field;
            }
            EXPECT_NEAR(run.out.values[1], next.truth.headPoint[1], 0.05) << "still tracking";
        }
}

TEST(FusionBadInput, HugeInertialValuesUndoTheirStepInsteadOfOverflowing) {
    LogCapture logs;
    RunningFusion run;
    const fusion::AirHeadState before = run.fusion.state();
    sim::AirHeadSample s = run.kit.next();
    // 3e38 is finite, just under the float limit of about 3.4e38, so a check for non-finite input
    // lets it pass and the overflow arises inside the filter arithmetic.
    for (int k = 0; k < 6; ++k) s.imu.values[k] = 3e38f;
    run.step(s);
    EXPECT_TRUE(finite(run.out));
    EXPECT_EQ(run.fusion.heldCalls(), 1u);
    const fusion::AirHeadState after = run.fusion.state();
    // One filter serves as a spot check here; expectSameState goes through each of them.
    EXPECT_EQ(after.filters[3].ins.nav.position, before.filters[3].ins.nav.position);
    EXPECT_EQ(after.filters[3].ins.p15.m, before.filters[3].ins.p15.m);
    // A second overflow raises the held count to 2 while the message count stays at 1: the hold is
    // logged once, not per call.
    run.step(s);
    EXPECT_EQ(run.fusion.heldCalls(), 2u);
    EXPECT_EQ(logs.count("Air head fusion held its last output: the filter arithmetic overflowed"), 1);
}

namespace {
// What a later call reads of the state, field by field.
void expectSameState(const fusion::AirHeadState& a, const fusion::AirHeadState& b, const std::string& where) {
    // Exact equality is possible because both runs do the same arithmetic on the same good
    // samples. Each attitude is represented by its w component alone. EXPECT instead of ASSERT
    // lets one failure list each differing field with its filter. A new state field that later
    // calls read needs a line here too.
    for (size_t k = 0; k < a.filters.size(); ++k) {
        const fusion::InsFilter& x = a.filters[k].ins;
        const fusion::InsFilter& y = b.filters[k].ins;
        EXPECT_EQ(x.p15.m, y.p15.m) << where << ", filter " << k;
        EXPECT_EQ(x.p6.m, y.p6.m) << where << ", filter " << k;
        EXPECT_EQ(x.nav.position, y.nav.position) << where << ", filter " << k;
        EXPECT_EQ(x.nav.velocity, y.nav.velocity) << where << ", filter " << k;
        EXPECT_EQ(x.nav.q.w, y.nav.q.w) << where << ", filter " << k;
        EXPECT_EQ(x.alignQ.w, y.alignQ.w) << where << ", filter " << k;
        EXPECT_EQ(x.previousRate, y.previousRate) << where << ", filter " << k;
        EXPECT_EQ(x.warmupCounter, y.warmupCounter) << where << ", filter " << k;
    }
    EXPECT_EQ(a.groupFusion.predicted.position, b.groupFusion.predicted.position) << where;
    EXPECT_EQ(a.groupFusion.smoother.x, b.groupFusion.smoother.x) << where;
    EXPECT_EQ(a.groupFusion.stillCount, b.groupFusion.stillCount) << where;
}
}  // namespace

// Wherever an overflowed call falls, it leaves no trace: the run goes on
// exactly as the same run without that call.
TEST(FusionBadInput, AnOverflowedCallLeavesNoTrace) {
    // Eight positions, 0 to 63 in steps of 9, put the bad call after 150 to 213 calls, so it meets
    // the fusion at different points of its work.
    for (int before = 0; before < 70; before += 9) {
        RunningFusion clean, hit;
        for (int i = 0; i < before; ++i) {
            // One draw feeds both runs, so a later difference can only come from the bad call.
            const sim::AirHeadSample s = clean.kit.next();
            clean.step(s);
            hit.step(s);
        }
        sim::AirHeadSample bad = hit.kit.next();
        hit.kit = clean.kit;  // the clean run never sees the bad sample's draw
        for (int k = 0; k < 6; ++k) bad.imu.values[k] = 3e38f;
        hit.step(bad);
        ASSERT_EQ(hit.fusion.heldCalls(), 1u) << before;
        const std::string where = "bad call after " + std::to_string(150 + before) + " calls";
        // The state is compared right after the hold and again 40 calls later; the outputs in
        // between would reveal a leftover in a field that the comparison does not list.
        expectSameState(hit.fusion.state(), clean.fusion.state(), where);
        for (int i = 0; i < 40; ++i) {
            const sim::AirHeadSample s = clean.kit.next();
            clean.step(s);
            hit.step(s);
            for (int v = 0; v < 14; ++v) ASSERT_EQ(hit.out.values[v], clean.out.values[v]) << where << ", call " << i;
        }
        expectSameState(hit.fusion.state(), clean.fusion.state(), where + ", 40 calls on");
    }
}

TEST(FusionBadInput, KeloSinsWithoutInitialisationStaysFinite) {
    sim::AirHeadKit kit;
    FusionOutput out{};
    for (int i = 0; i < 300; ++i) {
        const sim::AirHeadSample s = kit.next();
        // No init_Kelo_sins comes first in this test. The call still has to return 0 and has to
        // accept a null fourth argument.
        EXPECT_EQ(Kelo_sins(s.bytes.data(), &s.imu, &out, nullptr, 0.0f), 0);
        ASSERT_TRUE(finite(out)) << i;
    }
}

// The fused head point of every call of one run of the kit through the
// export, from library load; a bad value goes into the given fields of the
// sample of one call.
struct ExportRun {
    // Both vectors get one entry per call, so the same index in each belongs to the same sample.
    std::vector<std::array<float, 3>> fused;
    std::vector<std::array<double, 3>> truth;
};
ExportRun runThroughTheExport(int calls, int badCall, std::vector<int> badFields, float bad) {
    // Without the reset, a second run would start where the first one ended and the two could not
    // be compared call by call. The new kit below likewise restarts the sample stream.
    resetProcessFusionForTests();
    EXPECT_EQ(init_Kelo_sins(), 0);
    sim::AirHeadKit kit;
    ExportRun run;
    FusionOutput out{};
    for (int i = 0; i < calls; ++i) {
        sim::AirHeadSample s = kit.next();
        // A badCall of -1 matches no call and gives the undisturbed run.
        if (i == badCall)
            for (int field : badFields) s.imu.values[field] = bad;
        Kelo_sins(s.bytes.data(), &s.imu, &out, nullptr, 0.0f);
        run.fused.push_back({out.values[0], out.values[1], out.values[2]});
        run.truth.push_back({s.truth.headPoint[0], s.truth.headPoint[1], s.truth.headPoint[2]});
    }
    return run;
}

// One finite but absurd sample between normal ones: the export holds it at
// the last usable value, as the headset bridge does, so it neither throws
// the head far off nor stops the fixes for good.
TEST(FusionBadInput, KeloSinsHoldsAnAbsurdInertialSampleAsTheHeadsetBridgeDoes) {
    constexpr int kCalls = 900, kBadCall = 300;
    const ExportRun clean = runThroughTheExport(kCalls, -1, {}, 0.0f);
    // These values stay inside the float range even when squared (1e13 squared is 1e26), unlike
    // the 3e38 used above, so they cannot be relied on to show up as an overflow. They need a
    // bound on the input.
    const struct { const char* name; std::vector<int> fields; float value; } cases[] = {
        {"specific force 1e13 m/s^2", {0, 1, 2}, 1e13f},
        {"specific force 1e13 m/s^2 on one axis", {2}, -1e13f},
        {"angular rate 1e9 rad/s", {3, 4, 5}, 1e9f},
        {"angular rate just beyond the bound", {5}, 1.5e6f},
    };
    for (const auto& c : cases) {
        const ExportRun run = runThroughTheExport(kCalls, kBadCall, c.fields, c.value);
        double largest = 0.0;
        // Takes the largest deviation on an axis over calls 300 to 899, the bad call included, so
        // a short jump is caught as well as a lasting offset. The limit of 0.005 is 5 mm.
        for (int i = kBadCall; i < kCalls; ++i)
            for (int k = 0; k < 3; ++k)
                largest = std::max(largest, double(std::fabs(run.fused[i][k] - clean.fused[i][k])));
        EXPECT_LT(largest, 0.005) << c.name << ": as far from the run without the bad sample, in m";
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(run.fused.back()[k], run.truth.back()[k], 0.05) << c.name << ", axis " << k;
            // Index 360 lies 60 calls after the bad one. An output that had stopped by then would
            // repeat the same number at the last call, which this exact inequality rules out.
            EXPECT_NE(run.fused.back()[k], run.fused[kBadCall + 60][k]) << c.name << ": the head is not frozen";
        }
    }
}

using FusionBadInputDecoder = DecoderFixture;

TEST_F(FusionBadInputDecoder, TheDecodedHeadStaysFiniteWhenTheInertialSampleIsBroken) {
    sim::AirHeadKit kit;
    for (int i = 0; i < 150; ++i) {
        const sim::AirHeadSample s = kit.next();
        // feed() is given the frame alone, so the matching inertial sample must be in the rig
        // before it.
        rig.imu = s.imu;
        feed(s.bytes);
    }
    // Both broken samples are compared with this one pose, so the hold has to carry over from the
    // first to the second.
    const HeadData good = published().head;
    for (float broken : {kNaN, kInf}) {
        sim::AirHeadSample s = kit.next();
        s.imu.values[9] = broken;
        s.imu.values[4] = broken;
        rig.imu = s.imu;
        feed(s.bytes);
        const KeloData d = published();
        ASSERT_TRUE(finite(d));
        EXPECT_EQ(d.head.rotation.w, good.rotation.w);  // held, not replaced
        EXPECT_EQ(d.head.position.x, good.position.x);
        // back() on an empty container is undefined, hence the ASSERT first. The offset is a float
        // in bytes 4 to 7 of the newest message, and memcpy reads it without alignment or aliasing
        // trouble.
        ASSERT_FALSE(publisher.deviceMessages.empty());
        float offset;
        std::memcpy(&offset, publisher.deviceMessages.back().data() + 4, sizeof offset);
        EXPECT_TRUE(std::isfinite(offset));
    }
    for (const auto& [name, bad] : hostileFrames()) {
        // Rewriting the header matters for the all zero frame; the others already carry these
        // values. The decoder is not restarted between cases, so the frames act one after another
        // on the same run.
        Frame64 frame = bad;
        frame[0] = 0x69;
        frame[1] = 3;
        frame[2] = 1;
        rig.imu = kit.next().imu;
        feed(frame);
        ASSERT_TRUE(finite(published())) << name;
    }
}
