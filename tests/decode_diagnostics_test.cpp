// "DebugInfo" and "PairError" messages as exact texts, packet-loss counting
// and the run statistics.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "decode/kelo_zeromq.h"
#include "decode/pack_loss_statistics.h"
#include "base/debugger_output.h"
#include "support/decoder_fixture.h"

using namespace kelo;
using namespace kelo::test;

namespace {

// Collects the JSON messages through the listener and the debug texts through a capture hook, so a
// test can compare both word for word.
class DiagnosticsTest : public DecoderFixture {
protected:
    void SetUp() override {
        events.setDeviceListener(&listener);
        kelo::log::setDebugOutputCapture([this](std::string_view t) { debugTexts.emplace_back(t); });
    }
    // The hook is set through a namespace function and its lambda holds this fixture's pointer, so
    // it must be cleared before the fixture goes away.
    void TearDown() override { kelo::log::setDebugOutputCapture({}); }
    void feedMany(Bytes64 frame, int n) {
        for (int i = 0; i < n; ++i) feed(frame);
    }

    RecordingListener listener;
    std::vector<std::string> debugTexts;
};

// Base quaternion w = 1 as the head unit sends it when level.
const BytePatch kLevelBase{41, {0xFF, 0x7F}};

}  // namespace

TEST_F(DiagnosticsTest, ControllerMessageOnEveryChangeOfTheDiagnosticsByte) {
    // A diagnostics byte of zero equals the starting state, so these frames report nothing.
    feedMany(frame69(4, 2), 3);
    EXPECT_TRUE(listener.commands.empty());
    feed(frame69(4, 2, {{5, {0x61}}}));
    feed(frame69(4, 2, {{5, {0x61}}}));
    // The right hand's five true flags come from the four bits set in 0x1E plus byte 36. The
    // repeated left frame before it adds no message, which leaves two in total.
    feed(frame69(4, 3, {{5, {0x1E}}, {36, {1}}}));
    ASSERT_EQ(listener.commands.size(), 2u);
    EXPECT_EQ(listener.commands[0],
              R"({"devices":[{"deviceType":"lefthand","values":{"hangCeiling":false,"optical":true,"shake":true,)"
              R"("synchronism":false,"ultrasonic":true,"ultrasonicOverflow":false,"xOverflow":false,"yOverflow":false}}],)"
              R"("type":"DebugInfo"})");
    EXPECT_EQ(listener.commands[1],
              R"({"devices":[{"deviceType":"righthand","values":{"hangCeiling":true,"optical":false,"shake":false,)"
              R"("synchronism":true,"ultrasonic":false,"ultrasonicOverflow":true,"xOverflow":true,"yOverflow":true}}],)"
              R"("type":"DebugInfo"})");
}

TEST_F(DiagnosticsTest, VersionOneFramesNeverReportDiagnostics) {
    // Byte 5 and the base quaternion both hold values that differ from the starting state, yet
    // version 1 frames of all three devices stay silent.
    for (uint8_t device : {1, 2, 3}) feed(frame69(1, device, {{5, {0xFF}}, {41, {0x00, 0x40, 0x00, 0x40, 0x00, 0x40, 0x00, 0x40}}}));
    EXPECT_TRUE(listener.commands.empty());
}

TEST_F(DiagnosticsTest, HeadAndBaseStationMessages) {
    feed(frame69(4, 1, {kLevelBase}));
    EXPECT_TRUE(listener.commands.empty());
    // Repeating kLevelBase keeps the base at w = 1, so the head's message is the only one
    // expected.
    feed(frame69(4, 1, {{5, {0xC1}}, {40, {1}}, kLevelBase}));
    ASSERT_EQ(listener.commands.size(), 1u);
    EXPECT_EQ(listener.commands[0],
              R"({"devices":[{"deviceType":"head","values":{"hangCeiling":true,"opticalX":true,"opticalY":true,)"
              R"("shake":true,"synchronism":false,"ultrasonic":false,"ultrasonicOverflow":false,"xOverflow":false,)"
              R"("yOverflow":false}}],"type":"DebugInfo"})");

    // x, y and z change but w stays 1 after normalising: no message.
    feed(frame69(4, 1, {{5, {0xC1}}, {41, {0xFF, 0x7F, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00}}}));
    // Byte 5 stays at 0xC1 from here on, so the head has nothing new to report and a new message
    // could only come from the base.
    EXPECT_EQ(listener.commands.size(), 1u);

    // All four differ: a half turn about the y axis of the base (w 0, y 1).
    feed(frame69(4, 1, {{5, {0xC1}}, {41, {0x00, 0x00, 0x00, 0x00, 0xFF, 0x7F, 0x00, 0x00}}}));
    EXPECT_EQ(listener.commands.size(), 1u);  // x and z stay 0: still no message
    // Four equal parts of 0x4000 normalise to 0.5 each. Every component now differs from the
    // earlier poses, which is what a base message needs.
    feed(frame69(4, 1, {{5, {0xC1}}, {41, {0x00, 0x40, 0x00, 0x40, 0x00, 0x40, 0x00, 0x40}}}));
    ASSERT_EQ(listener.commands.size(), 2u);
    // 57.3 degrees per radian, as the clients were built against.
    EXPECT_EQ(listener.commands[1],
              R"({"devices":[{"deviceType":"base","values":{"eulerAngle":[0.0,90.00662519931792,90.00663203001022],)"
              R"("quaternion":[0.5,0.5,0.5,0.5]}}],"type":"DebugInfo"})");
}

TEST_F(DiagnosticsTest, PairErrorIsReportedOnceAndClearedOnce) {
    const Bytes64 left = frame69(1, 2);
    const Bytes64 right = frame69(1, 3);
    const std::string fault = R"({"hasError":true,"type":"PairError"})";
    const std::string normal = R"({"hasError":false,"type":"PairError"})";
    // Each window's counts are checked by the first frame of the next window.
    feedMany(left, 130);
    clock.advanceMs(1000);
    // The first of these 140 frames closes the window of 130 and already counts toward the new
    // one, so the next check sees the full 140.
    feedMany(left, 140);  // checks L=130: not a fault
    EXPECT_TRUE(listener.commands.empty());
    clock.advanceMs(1000);
    feedMany(left, 139);  // checks L=140, R=0
    ASSERT_EQ(listener.commands, std::vector<std::string>{fault});
    // The message is compared as raw bytes, so the expected text does not depend on the encoding
    // of the source file.
    EXPECT_EQ(debugTexts, std::vector<std::string>{"kelo:\xB7\xA2\xCB\xCD\xD2\xEC\xB3\xA3,tmpLeft:140,tmpRight:0"});
    clock.advanceMs(1000);
    feed(left);  // another faulty second: nothing new
    feed(right);
    EXPECT_EQ(listener.commands.size(), 1u);
    clock.advanceMs(1000);
    // This frame closes the window that held one left and one right frame. The fault state flips
    // back and is reported as one message.
    feed(left);  // L=1, R=1: cleared
    EXPECT_EQ(listener.commands, (std::vector<std::string>{fault, normal}));
    EXPECT_EQ(debugTexts.back(), "kelo:\xB7\xA2\xCB\xCD\xD5\xFD\xB3\xA3,tmpLeft:1,tmpRight:1");
    clock.advanceMs(1000);
    feed(left);
    // The window just checked had a single left frame and no right one. That is no fault, and the
    // normal state was already reported, so nothing is sent.
    EXPECT_EQ(listener.commands.size(), 2u);
    EXPECT_GE(logs.count("maybe lose left: "), 4);
}

TEST_F(DiagnosticsTest, NoPairCheckWithoutAListener) {
    events.setDeviceListener(nullptr);
    feedMany(frame69(1, 3), 200);
    clock.advanceMs(1000);
    // This frame closes the window of 200 while no listener is installed. Nothing is reported and
    // no fault is remembered for the listener that arrives next.
    feed(frame69(1, 3));
    events.setDeviceListener(&listener);
    clock.advanceMs(1000);
    feed(frame69(1, 3));
    EXPECT_TRUE(listener.commands.empty());  // the second window had one frame
    EXPECT_TRUE(debugTexts.empty());
}

TEST_F(DiagnosticsTest, DeviceOnlyListenerStillRunsThePairCheckButHearsNothing) {
    // Implements IKeloDeviceEvent with empty bodies, so the debug text is the only trace that the
    // check ran.
    struct DeviceOnly final : IKeloDeviceEvent {
        void OnKeloDriverStarted() override {}
        void OnKeloDriverFinished() override {}
        void OnNewData(KeloData*) override {}
        void OnDeviceInfo(unsigned, bool) override {}
        void OnDevCmd(int, unsigned char*) override {}
        void OnCmdSetResult(int, bool, unsigned char*) override {}
    } deviceOnly;
    events.setDeviceListener(&deviceOnly);
    feedMany(frame69(1, 2), 140);
    clock.advanceMs(1000);
    feed(frame69(1, 2));
    EXPECT_EQ(debugTexts, std::vector<std::string>{"kelo:\xB7\xA2\xCB\xCD\xD2\xEC\xB3\xA3,tmpLeft:140,tmpRight:0"});
    // The fault was recorded: a full listener installed now hears it clear.
    events.setDeviceListener(&listener);
    clock.advanceMs(1000);
    // The window closed here held just the one left frame from before, L=1 and R=0. Clearing a
    // fault therefore does not need frames from both hands.
    feed(frame69(1, 3));
    EXPECT_EQ(listener.commands, std::vector<std::string>{R"({"hasError":false,"type":"PairError"})"});
}

// Feeds one object a run of frames, so each row depends on the rows before it and their order
// matters.
TEST(PackLossStatistics, GapsAreCountedAndTheFirstFrameLosesNothing) {
    PackLossStatistics stats;
    struct Step {
        uint8_t s, s2, status;
        bool updated;
        uint32_t lostSum, lost2Sum, total;
        int32_t lost, flag, lost2;
        float difference;
    };
    // From 11 to 14 two frames are missing, so total goes from 2 to 5: two lost and one received.
    // The second sequence goes from 101 to 103 and loses one, hence a difference of 1. The
    // repeated 14 returns false and leaves the numbers alone, but its second sequence 104 is still
    // remembered: the next row loses 250 - 104 - 1 = 145. In the row after that 1 - 5 would be
    // negative, and the difference is 0. The flag is 1 where status bit 0x04 is missing.
    const Step steps[] = {
        {10, 100, 0x04, true, 0, 0, 1, 0, 0, 0, 0.0f},
        {11, 101, 0x00, true, 0, 0, 2, 0, 1, 0, 0.0f},
        {14, 103, 0x04, true, 2, 1, 5, 2, 0, 1, 1.0f},
        {14, 104, 0x04, false, 2, 1, 5, 2, 0, 1, 1.0f},
        {255, 250, 0x04, true, 242, 146, 246, 240, 0, 145, 95.0f},
        {1, 0, 0x04, true, 243, 151, 248, 1, 0, 5, 0.0f},     // both wrap
        {2, 250, 0x04, true, 243, 151, 249, 0, 0, 0, 0.0f},   // a second-sequence gap of 249 counts 0
    };
    for (const Step& st : steps) {
        EXPECT_EQ(stats.update(st.s, st.s2, st.status), st.updated) << int(st.s);
        EXPECT_EQ(stats.lostSum(), st.lostSum) << int(st.s);
        EXPECT_EQ(stats.lost2Sum(), st.lost2Sum) << int(st.s);
        EXPECT_EQ(stats.total(), st.total) << int(st.s);
        EXPECT_EQ(stats.sample().lost, st.lost) << int(st.s);
        EXPECT_EQ(stats.sample().flag, st.flag) << int(st.s);
        EXPECT_EQ(stats.sample().lost2, st.lost2) << int(st.s);
        EXPECT_FLOAT_EQ(stats.sample().lostDifference, st.difference) << int(st.s);
    }
}

TEST(RunStatistics, FirstSampleSeedsAndLaterOnesAccumulate) {
    RunStatisticsAccumulator acc;
    acc.add({2, 1, 0, 2.0f, 0.5f, 0.01f});
    // The first sample fills the sums, minimum and maximum but is not counted.
    EXPECT_EQ(acc.statistics().count, 0u);
    EXPECT_EQ(acc.statistics().sum.lost, 2);
    acc.add({-1, 0, 3, 0.0f, 1.5f, 0.03f});
    acc.add({4, 1, 1, 1.0f, 0.25f, 0.02f});
    const RunStatistics& r = acc.statistics();
    EXPECT_EQ(r.count, 2u);
    EXPECT_EQ(r.minimum.lost, -1);
    EXPECT_EQ(r.maximum.lost, 4);
    // The seed is part of the sum: 2 - 1 + 4 = 5, although count is 2. Anyone dividing sum by
    // count must allow for that one extra sample.
    EXPECT_EQ(r.sum.lost, 5);
    EXPECT_EQ(r.sum.lost2, 4);
    EXPECT_EQ(r.maximum.lost2, 3);
    EXPECT_FLOAT_EQ(r.sum.feedMilliseconds, 2.25f);
    EXPECT_FLOAT_EQ(r.minimum.feedMilliseconds, 0.25f);
    EXPECT_FLOAT_EQ(r.maximum.positionDistance, 0.03f);
}

TEST_F(DiagnosticsTest, RunStatisticsAreZeroUntilSamplesArriveAndThenReadable) {
    const RunStatistics none = state().GetRunStatistics();
    const RunStatistics zero{};
    // Comparing the bytes covers the whole struct, so a field added later that does not start at
    // zero fails here too.
    EXPECT_EQ(0, std::memcmp(&none, &zero, sizeof zero));
    state().accumulateStatistics({1, 1, 1, 0.0f, 0.0f, 0.0f});
    state().accumulateStatistics({3, 0, 1, 2.0f, 0.0f, 0.0f});
    const RunStatistics r = state().GetRunStatistics();
    EXPECT_EQ(r.count, 1u);
    EXPECT_EQ(r.sum.lost, 4);
    // Samples added by hand change the run statistics alone; the packet counts of the hands come
    // from received frames and stay at zero.
    EXPECT_EQ(state().GetPacketCounts(1).received, 0u);
    EXPECT_EQ(state().GetPacketCounts(2).lost, 0u);
}
