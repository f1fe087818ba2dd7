// First-generation frames written out by hand, through the decoder: the gap
// interpolation of both feeds, the class-2 motion floor and stillness hold,
// the bridge record read only as far as it arrived, button events from the
// hand frames and the packet-loss statistics file.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "fusion/process_fusion.h"
#include "support/first_gen_rig.h"
#include "support/log_capture.h"

namespace kelo::test {
namespace {

constexpr uint8_t kStatusValid = 0x05;  // position valid, no flag

PlainFrame leftHand(uint8_t sequence, uint8_t buttons = 0, uint8_t sequence2 = 0) {
    PlainFrame f(wire::kLeftHandFrame);
    f.i16(1, 1000).i16(3, 2000).i16(5, int16_t(30000));  // (0.1, 0.2, -3.0) m
    f.i16(7, 0).i16(9, 981).i16(11, 0);                  // 1 g on y
    f.put(19, buttons).put(20, 128).put(21, 128).put(22, 80).put(23, kStatusValid).put(24, sequence);
    f.put(59, sequence2);
    return f;
}

PlainFrame splitSecond(uint8_t major, uint8_t minor, uint8_t patch) {
    PlainFrame f(wire::kSplitSecondHalf);
    f.put(21, major).put(22, minor).put(23, patch);
    return f;
}

PlainFrame splitFirstClass1(uint8_t leftSequence, int16_t leftX) {
    PlainFrame f(wire::kSplitFirstHalf);
    f.i16be(4, leftX).i16be(6, 2000).i16be(8, int16_t(30000));
    f.i16be(26, 981);
    f.put(36, leftSequence);
    return f;
}

// A rig whose split layout class is detected from a second half of version v.
void detectClass(FirstGenRig& rig, uint8_t major, uint8_t minor, uint8_t patch) {
    testing::internal::CaptureStdout();
    rig.split(splitSecond(major, minor, patch));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "First Frame Data!\n");
}

TEST(FirstGenFeed, HandFrameGapsUpToElevenAreBridged) {
    const struct { uint8_t from, to; int steps; } cases[] = {
        {10, 11, 0}, {10, 12, 1}, {10, 14, 3}, {10, 21, 10}, {10, 22, 0},
        {254, 0, 1},    // wraps: a gap of 2
        {250, 3, 8},    // wraps: a gap of 9
        {10, 9, 0},     // a jump of 255
    };
    for (const auto& c : cases) {
        FirstGenRig rig;
        rig.hand(leftHand(c.from));
        rig.hand(leftHand(c.to));
        EXPECT_EQ(rig.interpolatedSteps(), c.steps) << int(c.from) << " -> " << int(c.to);
        EXPECT_TRUE(allFinite(rig.published()));
    }
}

TEST(FirstGenFeed, SplitFrameGapsUpToFiveAreBridged) {
    const struct { uint8_t from, to; int steps; } cases[] = {
        {10, 11, 0}, {10, 12, 1}, {10, 15, 4}, {10, 16, 0}, {255, 1, 1}, {10, 9, 0},
    };
    for (const auto& c : cases) {
        FirstGenRig rig;
        detectClass(rig, 4, 2, 3);
        rig.split(splitFirstClass1(c.from, 1000));
        rig.split(splitFirstClass1(c.to, 1001));
        EXPECT_EQ(rig.interpolatedSteps(), c.steps) << int(c.from) << " -> " << int(c.to);
        EXPECT_EQ(rig.publisher.publications, 2);
    }
}

// Both frame kinds feed the controller filters at 120 Hz; a split-only kit
// must not leave them on the start-up step length.
TEST(FirstGenFeed, EitherPathStartsTheFiltersAtTheFrameRate) {
    using fusion::StepLength;
    {
        FirstGenRig rig;
        ASSERT_EQ(processStepLength().seconds(), StepLength::kStartupSeconds);
        rig.hand(leftHand(1));
        EXPECT_EQ(processStepLength().seconds(), StepLength::kRunningSeconds) << "hand frame";
    }
    processStepLength().reset();
    FirstGenRig rig;
    detectClass(rig, 4, 2, 3);
    EXPECT_EQ(processStepLength().seconds(), StepLength::kStartupSeconds) << "class not known yet";
    rig.split(splitFirstClass1(1, 1000));
    EXPECT_EQ(processStepLength().seconds(), StepLength::kRunningSeconds) << "split class 1";
}

TEST(FirstGenFeed, RepeatedSequenceKeepsThePublishedPose) {
    FirstGenRig rig;
    rig.hand(leftHand(7));
    const KeloData before = rig.published();
    PlainFrame moved = leftHand(7);
    moved.i16(1, -5000);
    rig.hand(moved);
    EXPECT_EQ(rig.published().leftHand.position.x, before.leftHand.position.x);
    EXPECT_EQ(rig.interpolatedSteps(), 0);
}

// A right-hand frame with the head at (x, 1.2, -2.0) m, origin (0.01, 0.3,
// -2.5) m, and the head's raw gyroscope counts (gx, -2, 1).
PlainFrame rightWithHead(uint8_t sequence, int16_t headX, int16_t gx) {
    PlainFrame f(wire::kRightHandFrame);
    f.i16(1, 1000).i16(3, 2000).i16(5, int16_t(30000));
    f.i16(9, 981);
    f.put(22, 80).put(23, kStatusValid).put(24, sequence);
    f.i16(25, headX).i16(27, 12000).i16(29, int16_t(20000));
    f.i16(37, gx).i16(39, -2).i16(41, 1);
    f.i16(43, 100).i16(45, 3000).i16(47, int16_t(25000));
    f.i16(49, 16384);  // head quaternion w only
    f.put(58, 80);
    return f;
}

// A head whose raw rate barely changes for more than 60 frames is reported
// as it was when it came to rest: the last head stored, or the first decoded
// one when it is still from its first frame on. It moves by 0.1 mm a frame
// throughout, so a frozen head shows.
TEST(FirstGenHeadFreeze, AStillHeadIsHeldAtTheHeadItCameToRestWith) {
    const struct { const char* name; int turningFrames; } cases[] = {
        {"still from its first frame", 0},
        {"turning for five frames, then still", 5},
    };
    for (const auto& c : cases) {
        FirstGenRig rig;
        const int rest = c.turningFrames > 0 ? c.turningFrames : 1;  // the frame whose head is stored last
        const auto headX = [](int frame) { return int16_t(1000 + frame); };
        for (int frame = 1; frame <= 80; ++frame) {
            const int16_t gx = c.turningFrames == 0 ? 3 : int16_t(100 * std::min(frame, c.turningFrames));
            rig.hand(rightWithHead(uint8_t(frame), headX(frame), gx));
            const KeloData r = rig.published();
            const int shown = frame < rest + 62 ? frame : rest;
            EXPECT_FLOAT_EQ(r.head.position.x, 0.0001f * float(headX(shown))) << c.name << ", frame " << frame;
            EXPECT_FLOAT_EQ(r.head.position.y, 0.9f) << c.name << ", frame " << frame;
            EXPECT_FLOAT_EQ(r.head.position.z, -2.0f) << c.name << ", frame " << frame;
            EXPECT_FLOAT_EQ(r.head.originPosition.y, 0.3f) << c.name << ", frame " << frame;
            EXPECT_FLOAT_EQ(r.head.originPosition.z, -2.5f) << c.name << ", frame " << frame;
            EXPECT_FLOAT_EQ(r.baseStation.position.y, -0.3f) << c.name << ", frame " << frame;
        }
        EXPECT_EQ(rig.published().baseStation.battery, 100u) << c.name;
    }
}

PlainFrame class2Second(int16_t headX) {
    PlainFrame f = splitSecond(2, 1, 1);
    f.i16be(24, headX).i16be(26, 2000).i16be(28, int16_t(30000));
    f.i16be(37, 16384);  // head quaternion w only
    return f;
}

TEST(FirstGenClass2, MotionBelowTheFloorIsStoredAsZero) {
    const struct { int16_t counts; float velocity; float angularZ; } cases[] = {
        {2, 0.0f, 0.0f},                        // 0.004 m/s, 0.00436 rad/s
        {3, 0.006f, -3 * 2.0f / 916.7324f},     // at the floor: kept, z negated
        {-100, -0.2f, 100 * 2.0f / 916.7324f},
    };
    for (const auto& c : cases) {
        FirstGenRig rig;
        PlainFrame first(wire::kSplitFirstHalf);
        first.i16be(24, c.counts);   // left velocity x
        first.i16be(34, c.counts);   // left angular velocity z
        rig.split(first);            // class still unknown: only detection
        detectClass(rig, 2, 1, 1);
        rig.split(first);
        const ControllerData left = rig.published().leftHand;
        EXPECT_FLOAT_EQ(left.velocity.x, c.velocity) << c.counts;
        EXPECT_EQ(left.velocity.y, 0.0f);
        EXPECT_FLOAT_EQ(left.angularVelocity.z, c.angularZ) << c.counts;
        EXPECT_TRUE(rig.publisher.lastFirstGenClass2);
    }
}

TEST(FirstGenClass2, HeadWithinAMillimetreIsHeldAfter1500MsAndAMoveReleasesIt) {
    FirstGenRig rig;
    detectClass(rig, 2, 1, 1);
    // Settle the smoothing on 0.1 m, then jitter by 0.3 mm for 1.6 s.
    for (int i = 0; i < 10; ++i) {
        rig.split(class2Second(1000));
        rig.clock.advanceMs(10);
    }
    std::vector<float> x;
    for (int t = 0; t <= 1600; t += 100) {
        rig.split(class2Second(t % 200 ? 1003 : 1000));
        x.push_back(rig.published().head.position.x);
        EXPECT_NEAR(x.back(), 0.1f, 0.001f) << t;
        rig.clock.advanceMs(100);
    }
    EXPECT_NE(x[3], x[4]);    // 300 and 400 ms: still following the jitter
    EXPECT_EQ(x[15], x[16]);  // 1500 and 1600 ms: held
    const float held = x[16];
    rig.split(class2Second(1003));
    EXPECT_EQ(rig.published().head.position.x, held);
    rig.split(class2Second(1020));  // 2 mm
    EXPECT_GT(rig.published().head.position.x, held + 0.001f);
}

TEST(FirstGenClass2, QuaternionOfZerosStaysZero) {
    FirstGenRig rig;
    detectClass(rig, 4, 2, 0);
    rig.split(PlainFrame(wire::kSplitFirstHalf));
    const KeloData r = rig.published();
    EXPECT_TRUE(allFinite(r));
    EXPECT_EQ(r.leftHand.rotation.w, 0.0f);
    EXPECT_EQ(r.head.rotation.w, 0.0f);
}

std::vector<uint8_t> bridgeRecord(uint32_t device, size_t length) {
    std::vector<uint8_t> r(172, 0);
    r[0] = wire::kBridgeRecord;
    frame::putU32(r.data(), 8, device);
    frame::putF32(r.data(), 12, 87.9f);
    frame::putF32(r.data(), 24, 0.5f);
    frame::putF32(r.data(), 28, 1.5f);
    frame::putF32(r.data(), 32, -2.0f);
    frame::putF32(r.data(), 36, 1.0f);  // w
    frame::putF32(r.data(), 48, 0.25f); // z
    frame::putF32(r.data(), 76, 0.125f);
    frame::putU32(r.data(), 100, 0x21);
    frame::putF32(r.data(), 136, 3.5f);
    r.resize(length);
    return r;
}

TEST(FirstGenBridge, HeadRecordWithIdentityQuaternion) {
    FirstGenRig rig;
    std::vector<uint8_t> r = bridgeRecord(256, 172);
    frame::putF32(r.data(), 48, 0.0f);
    rig.bridge(r);
    const HeadData h = rig.published().head;
    EXPECT_EQ(h.rotation.x, 0.0f);
    EXPECT_EQ(h.rotation.y, 0.0f);
    EXPECT_EQ(h.rotation.z, 0.0f);
    EXPECT_EQ(h.rotation.w, 1.0f);
    EXPECT_FLOAT_EQ(h.position.y, 1.5f);
    EXPECT_EQ(h.originPosition.y, 0.0f);
}

TEST(FirstGenBridge, BatteryFloatsOutsideTheIntegersRangeArePinned) {
    // A fuzzed record once carried 6.3e28 here: converting it was undefined.
    const struct { float battery; uint32_t want; } cases[] = {
        {87.9f, 87u}, {-5.0f, 0u}, {6.32534e28f, 4294967040u}, {std::numeric_limits<float>::infinity(), 4294967040u},
        {std::numeric_limits<float>::quiet_NaN(), 0u},
    };
    for (const auto& c : cases) {
        FirstGenRig rig;
        std::vector<uint8_t> r = bridgeRecord(512, 172);
        frame::putF32(r.data(), 12, c.battery);
        rig.bridge(r);
        EXPECT_EQ(rig.published().leftHand.battery, c.want) << c.battery;
    }
}

TEST(FirstGenBridge, ShortRecordsReadOnlyWhatArrived) {
    const struct { size_t length; float z; float quatZ; float velocityX; uint32_t buttons; float aux; } cases[] = {
        {172, -2.0f, 0.25f, 0.125f, 0x21, 3.5f},
        {137, -2.0f, 0.25f, 0.125f, 0x21, 0.0f},   // aux cut after its first byte
        {52, -2.0f, 0.25f, 0.0f, 0, 0.0f},
        {34, 0.0f, 0.0f, 0.0f, 0, 0.0f},           // z cut in half
    };
    for (const auto& c : cases) {
        FirstGenRig rig;
        rig.bridge(bridgeRecord(512, c.length));
        const ControllerData left = rig.published().leftHand;
        EXPECT_FLOAT_EQ(left.position.x, 0.5f) << c.length;
        EXPECT_EQ(left.position.z, c.z) << c.length;
        EXPECT_EQ(left.rotation.z, c.quatZ) << c.length;
        EXPECT_EQ(left.velocity.x, c.velocityX) << c.length;
        EXPECT_EQ(left.buttons, c.buttons) << c.length;
        EXPECT_EQ(left.auxValue, c.aux) << c.length;
        EXPECT_EQ(left.battery, 87u);
    }
}

// A float a record sends NaN or infinite keeps the value it had; the rest of
// the record is taken. One line for the whole table, which takes no time.
TEST(FirstGenBridge, FieldsThatAreNotFiniteKeepTheirPreviousValues) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    using Field = float (*)(const KeloData&);
    const struct { const char* name; uint32_t device; size_t offset; float bad; Field field; } cases[] = {
        {"head position x", 256, 24, kNaN, [](const KeloData& r) { return r.head.position.x; }},
        {"head rotation w", 256, 36, kInf, [](const KeloData& r) { return r.head.rotation.w; }},
        {"head rotation x", 256, 40, -kInf, [](const KeloData& r) { return r.head.rotation.x; }},
        {"head velocity z", 256, 84, kNaN, [](const KeloData& r) { return r.head.velocity.z; }},
        {"head angular velocity y", 256, 92, kInf, [](const KeloData& r) { return r.head.angularVelocity.y; }},
        {"left position y", 512, 28, -kInf, [](const KeloData& r) { return r.leftHand.position.y; }},
        {"left rotation z", 512, 48, kNaN, [](const KeloData& r) { return r.leftHand.rotation.z; }},
        {"left touchpad x", 512, 124, kInf, [](const KeloData& r) { return r.leftHand.touchpadX; }},
        {"left aux value", 512, 136, -kInf, [](const KeloData& r) { return r.leftHand.auxValue; }},
        {"right velocity x", 513, 76, kNaN, [](const KeloData& r) { return r.rightHand.velocity.x; }},
        {"right angular velocity z", 513, 96, -kInf, [](const KeloData& r) { return r.rightHand.angularVelocity.z; }},
        {"right touchpad y", 513, 128, kInf, [](const KeloData& r) { return r.rightHand.touchpadY; }},
    };
    LogCapture logs;
    FirstGenRig rig;
    float good = 0.25f;
    for (const auto& c : cases) {
        good += 0.5f;
        std::vector<uint8_t> r = bridgeRecord(c.device, 172);
        frame::putF32(r.data(), c.offset, good);
        rig.bridge(r);
        ASSERT_EQ(c.field(rig.published()), good) << c.name;
        frame::putF32(r.data(), c.offset, c.bad);
        frame::putF32(r.data(), 32, -3.0f);  // position z: still taken
        rig.bridge(r);
        const KeloData published = rig.published();
        EXPECT_EQ(c.field(published), good) << c.name;
        const float z = c.device == 256 ? published.head.position.z
                        : c.device == 512 ? published.leftHand.position.z : published.rightHand.position.z;
        EXPECT_EQ(z, -3.0f) << c.name;
        EXPECT_TRUE(allFinite(published)) << c.name;
    }
    const std::string line = "values that are not finite numbers kept their previous values";
    EXPECT_EQ(logs.count(line), 1);
    EXPECT_TRUE(logs.contains("decoded head values that are not finite numbers")) << "the first one names its device";

    // A minute later the next one is logged again.
    rig.clock.advanceMs(60000);
    std::vector<uint8_t> r = bridgeRecord(513, 172);
    frame::putF32(r.data(), 24, kNaN);
    rig.bridge(r);
    EXPECT_EQ(logs.count(line), 2);
    EXPECT_TRUE(logs.contains("(13 fields so far)"));
}

TEST(FirstGenBridge, TheHandsSequenceCountsRecords) {
    FirstGenRig rig;
    rig.bridge(bridgeRecord(256, 172));
    rig.bridge(bridgeRecord(999, 172));  // fills nothing, still counts
    rig.bridge(bridgeRecord(513, 172));
    EXPECT_EQ(rig.published().rightHand.sequence, 2);
    EXPECT_EQ(rig.published().leftHand.battery, 0u);
}

}  // namespace
}  // namespace kelo::test
