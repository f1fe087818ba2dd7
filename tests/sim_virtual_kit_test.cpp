/*
 * Checks the simulated kit against itself and its own byte tables: the order, rate and numbering
 * of its frames, the record it expects a reader to get from each, and the recording it writes. A
 * KitFrame pairs the bytes as sent with the plain bytes, the true pose and the expected record, so
 * one frame can be compared at every step. Each test makes its own kit, because run() carries the
 * sequence counts on from the call before. The replay test runs on FakeClock, whose time moves
 * only when something sleeps on it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

#include "core/raw_data_file.h"
#include "wire/crc8.h"
#include "wire/xxtea.h"
#include "sim/virtual_kit.h"

using namespace kelo::sim;
using KELOVR::KQuaternion;
using KELOVR::KVector3;

namespace {
// Reads straight from the frame tables, to tie the expected record to the bytes.
int16_t i16(const Frame& f, size_t at) { return int16_t(uint16_t(f[at] | f[at + 1] << 8)); }
// Low byte first, as in i16, but 0xFFFF reads as 65535 here and as -1 there.
uint16_t u16(const Frame& f, size_t at) { return uint16_t(f[at] | f[at + 1] << 8); }

class FakeClock final : public kelo::platform::IClock {
public:
    int64_t ticks() const override { return m_Ticks.load(); }
    // A tick is 100 ns here; steadyMs() agrees with that only while kTicksPerMs is 10000.
    int64_t steadyNs() const override { return m_Ticks.load() * 100; }
    int64_t steadyMs() const override { return m_Ticks.load() / kelo::platform::kTicksPerMs; }
    void sleepFor(int64_t ms) const override { m_Ticks += ms * kelo::platform::kTicksPerMs; }

private:
    // Mutable because sleepFor() is const in the interface and still has to advance the time.
    mutable std::atomic<int64_t> m_Ticks{0};
};

const float kPositionTolerance = 0.5e-4f + 1e-6f;  // half a quantum and float rounding
// Velocities travel in steps of 0.001, so rounding costs at most 0.0005; the rest is float slack.
const float kVelocityTolerance = 0.5e-3f + 1e-5f;

void expectNear(const KVector3& a, const KVector3& b, float tolerance) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

float lengthOf(const KQuaternion& q) { return std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w); }
}  // namespace

TEST(SimVirtualKit, FramesInterleaveHeadLeftRightAtTheKitRate) {
    VirtualKit kit;
    auto frames = kit.run(1.0);
    // Three devices at 120 frames a second each. Frame 4, for example, belongs to device 4 % 3 + 1
    // = 2 and falls at 4/360 s.
    ASSERT_EQ(frames.size(), 360u);
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(uint8_t(frames[i].device), uint8_t(i % 3 + 1));
        EXPECT_EQ(frames[i].bytes[0], 0x69);
        EXPECT_EQ(frames[i].bytes[2], uint8_t(i % 3 + 1));
        EXPECT_NEAR(frames[i].time, double(i) / 360.0, 1e-12);
        EXPECT_TRUE(kelo::frameIntact(frames[i].bytes.data()));
    }
    // Controllers count their own sequence.
    EXPECT_EQ(frames[1].bytes[4], 0);
    EXPECT_EQ(frames[4].bytes[4], 1);
    auto more = kit.run(1.5);
    // The indexes below count from the first run, so both runs are joined: 1 + 3 * 256 = 769 lies
    // well past the first 360 frames.
    frames.insert(frames.end(), more.begin(), more.end());
    EXPECT_EQ(frames[1 + 3 * 255].bytes[4], 255);
    EXPECT_EQ(frames[1 + 3 * 256].bytes[4], 0);  // a byte: wraps after 256 frames
}

// The replay test leans on this: it compares a file written from one kit with the frames of
// another.
TEST(SimVirtualKit, IsDeterministic) {
    VirtualKit a, b;
    auto fa = a.run(0.5), fb = b.run(0.5);
    ASSERT_EQ(fa.size(), fb.size());
    for (size_t i = 0; i < fa.size(); ++i) EXPECT_EQ(fa[i].bytes, fb[i].bytes);
}

TEST(SimVirtualKit, ExpectedRecordFollowsTruthAndTheFrameBytes) {
    KitSettings settings;
    VirtualKit kit(settings);
    // 12000 steps of 0.0001 make 1.2. It is written as a float product because the comparisons
    // below are exact, and another way of computing it could differ in the last bit.
    const float originY = float(12000) * 0.0001f;
    for (const KitFrame& frame : kit.run(10.0)) {
        const KeloData& e = frame.expected;
        const Frame& f = frame.plain;
        if (frame.device == Device::Head) {
            const HeadData& h = e.head;
            EXPECT_EQ(h.originPosition.y, originY);
            EXPECT_EQ(h.originPosition.z, -(float(u16(f, 35)) * 0.0001f));
            EXPECT_EQ(h.position.x, float(i16(f, 6)) * 0.0001f);
            // Height loses the origin and depth turns negative: a raw 15000 gives 1.5 - 1.2 = 0.3
            // as y, but -1.5 as z.
            EXPECT_EQ(h.position.y, float(i16(f, 10)) * 0.0001f - originY);
            EXPECT_EQ(h.position.z, -(float(u16(f, 8)) * 0.0001f));
            EXPECT_EQ(h.velocity.z, float(-i16(f, 22)) * 0.001f);
            EXPECT_EQ(h.statusFlag, 1u);
            EXPECT_EQ(e.baseStation.battery, f[39]);
            // The truth still contains the origin's height, so it is shifted before the
            // comparison; the extra 1e-6 covers the rounding of that subtraction.
            KVector3 truth = frame.truth.position;
            truth.y -= originY;
            expectNear(h.position, truth, kPositionTolerance + 1e-6f);
            expectNear(h.velocity, frame.truth.velocity, kVelocityTolerance);
            expectNear(h.angularVelocity, frame.truth.angularVelocity, kVelocityTolerance);
            EXPECT_NEAR(lengthOf(h.rotation), 1.0f, 1e-6f);
            EXPECT_NEAR(h.rotation.w, frame.truth.rotation.w, 2e-4f);
        } else {
            const ControllerData& c = frame.device == Device::LeftHand ? e.leftHand : e.rightHand;
            EXPECT_EQ(c.sequence, f[4]);
            // Bit 5 counts twice: it stays in the six-bit buttons value and is also the touched
            // flag.
            EXPECT_EQ(c.buttons, f[32] & 0x3Fu);
            EXPECT_EQ(c.touched, (f[32] >> 5) & 1u);
            // 255 gives 0; any other byte is taken from the centre at 128 in steps of 1/128, so 0
            // gives -1.0 and 192 gives 0.5.
            EXPECT_EQ(c.touchpadX, f[33] == 255 ? 0.0f : float(f[33] - 128) * 0.0078125f);
            EXPECT_EQ(c.battery, f[35]);
            // Fields rounded to 0.0001 no longer make a quaternion of length exactly 1, so the
            // record holds x divided by the length of all four.
            EXPECT_EQ(c.rotation.x, -(float(i16(f, 14)) * 0.0001f) / lengthOf(KQuaternion(
                                        -float(i16(f, 14)) * 0.0001f, -float(i16(f, 18)) * 0.0001f,
                                        -float(i16(f, 16)) * 0.0001f, float(i16(f, 12)) * 0.0001f)));
            KVector3 truth = frame.truth.position;
            truth.y -= originY;
            expectNear(c.position, truth, kPositionTolerance + 1e-6f);
            EXPECT_NEAR(lengthOf(c.rotation), 1.0f, 1e-6f);
        }
    }
}

TEST(SimVirtualKit, ButtonsAreSometimesPressedAndThePadSometimesTouched) {
    VirtualKit kit;
    std::set<uint32_t> leftButtons, rightButtons;
    std::set<uint32_t> touched;
    for (const KitFrame& frame : kit.run(8.0)) {
        // The touch bit is masked off so that only the five buttons count. The exact sets below
        // also require that no two are down at once: 0x03 would fail.
        if (frame.device == Device::LeftHand) leftButtons.insert(frame.expected.leftHand.buttons & ~0x20u);
        if (frame.device == Device::RightHand) rightButtons.insert(frame.expected.rightHand.buttons & ~0x20u);
        if (frame.device == Device::LeftHand) touched.insert(frame.expected.leftHand.touched);
    }
    EXPECT_EQ(leftButtons, (std::set<uint32_t>{0x00, 0x01, 0x02, 0x04, 0x08, 0x10}));
    EXPECT_EQ(rightButtons, (std::set<uint32_t>{0x00, 0x01, 0x02, 0x04, 0x08, 0x10}));
    EXPECT_EQ(touched, (std::set<uint32_t>{0, 1}));
}

TEST(SimVirtualKit, EncipheredKitFramesDecipherToThePlainFrames) {
    KitSettings settings;
    settings.key = kelo::xxtea::Key{1, 2, 3, 4};
    settings.version = kVersionPoseDiagnostics;
    VirtualKit kit(settings);
    // A copy, not a reference, because the frame is deciphered in place.
    for (KitFrame frame : kit.run(0.1)) {
        EXPECT_NE(frame.bytes, frame.plain);
        EXPECT_EQ(frame.plain[1], 4);
        // Starts at byte 2, since the first two bytes are sent in the clear. The frame check is
        // made afterwards, on the plain bytes.
        kelo::xxtea::decipherFrame(frame.bytes.data() + 2, *settings.key);
        EXPECT_EQ(frame.bytes, frame.plain);
        EXPECT_TRUE(kelo::frameIntact(frame.bytes.data()));
    }
}

TEST(SimVirtualKit, CeilingFlagNegatesDepthOnceAHeadIsKnown) {
    KitSettings settings;
    settings.ceiling = true;
    VirtualKit kit(settings);
    for (const KitFrame& frame : kit.run(0.2)) {
        // Holds on hand frames too: expected carries the head along, and the head opens each
        // round, so it is known before the first left-hand frame.
        EXPECT_GT(frame.expected.head.position.z, 0.0f);
        if (frame.device == Device::LeftHand) {
            EXPECT_EQ(frame.plain[36], 1);
            EXPECT_GT(frame.expected.leftHand.position.z, 0.0f);
        }
    }
}

TEST(SimVirtualKit, RawDataFileReplaysTheKitAtItsRate) {
    VirtualKit recorded;
    ASSERT_TRUE(writeKitRawDataFile("kit.raw", recorded, 2.0));
    VirtualKit reference;
    auto frames = reference.run(2.0);

    std::ifstream in("kit.raw", std::ios::binary);
    // The parentheses round the first argument matter: without them this line would declare a
    // function.
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(file.size(), frames.size() * kelo::kRawRecordSize);
    int64_t totalDelay = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        // Each record keeps its delay in whole milliseconds in one signed byte, so a value above
        // 127 would show up as negative.
        int8_t delay = int8_t(file[i * kelo::kRawRecordSize + 1]);
        EXPECT_GE(delay, 0);
        totalDelay += delay;
    }
    // The last of 720 frames is at 719/360 s, so the delays must add up to 1997 ms. Rounding each
    // gap of 2.78 ms to 3 on its own would give 2157.
    EXPECT_EQ(totalDelay, std::llround(frames.back().time * 1000.0));

    FakeClock clock;
    kelo::RawDataReplay replay(clock);
    ASSERT_TRUE(replay.open("kit.raw"));
    const int64_t start = clock.ticks();
    uint8_t block[kelo::kReplayBlockSize] = {};
    for (const KitFrame& frame : frames) {
        ASSERT_EQ(replay.step(block), 64);
        ASSERT_TRUE(std::equal(frame.bytes.begin(), frame.bytes.end(), block));
        // Delivered on the kit's time line, to within a millisecond.
        EXPECT_NEAR(double(clock.ticks() - start) / kelo::platform::kTicksPerMs, frame.time * 1000.0, 1.0);
    }
    // Every record has been delivered, so the next step must report the end.
    EXPECT_EQ(replay.step(block), kelo::RawDataReplay::kNoRecord);
}
