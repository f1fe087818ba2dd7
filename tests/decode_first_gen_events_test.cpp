// What first-generation frames raise besides the record: button events and
// the recenter step, the packet-loss statistics and their file, and the
// inputs that must change nothing or publish only numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <random>
#include <sstream>

#include "decode/first_gen_shared.h"
#include "decode/split_frame_decoder.h"
#include "platform/file.h"
#include "support/first_gen_rig.h"

namespace kelo::test {
namespace {
using Call = RecordingListener::ButtonCall;
constexpr double kPi = std::numbers::pi;

// Builds a hand frame at rest: position (0.1, 0.2, -3.0) m and an acceleration of 981, which is 1
// g, on y. The buttons go into byte 19, the first sequence into byte 24 and the second into byte
// 59.
PlainFrame handFrame(uint8_t kind, uint8_t sequence, uint8_t buttons = 0, uint8_t sequence2 = 0) {
    PlainFrame f(kind);
    f.i16(1, 1000).i16(3, 2000).i16(5, int16_t(30000));
    f.i16(9, 981);
    f.put(19, buttons).put(20, 128).put(21, 128).put(22, 80).put(23, 0x05).put(24, sequence).put(59, sequence2);
    return f;
}

// Left-hand frames with the given button word at the given times (ms after the first).
void pressStream(FirstGenRig& rig, std::initializer_list<std::pair<int, uint8_t>> steps) {
    int now = 0;
    // The sequence rises by one per frame, so no step looks like a repeated or a lost frame.
    uint8_t sequence = 1;
    for (const auto& [at, buttons] : steps) {
        // The step times count from the first frame, while the clock moves by differences: for 100
        // and then 200 it advances 100 ms twice.
        rig.clock.advanceMs(at - now);
        now = at;
        rig.hand(handFrame(wire::kLeftHandFrame, sequence++, buttons));
    }
}

TEST(FirstGenButtons, TwoPresses200MsApartAreADoublePressThatRecenters) {
    FirstGenRig rig;
    // The press at 200 ms completes the double press. The one at 300 ms is only 100 ms later but
    // starts a new pair, so the list ends in a plain 'P' and the recenter happens once.
    pressStream(rig, {{0, 0x08}, {100, 0}, {200, 0x08}, {250, 0}, {300, 0x08}});
    EXPECT_EQ(rig.listener.buttons, (std::vector<Call>{{'P', 1, 8}, {'R', 1, 8}, {'P', 1, 8}, {'D', 1, 8},
                                                         {'R', 1, 8}, {'P', 1, 8}}));
    EXPECT_EQ(rig.listener.calibrations, 1);
    EXPECT_EQ(rig.state->GetCalibrationCount(), 1u);
    EXPECT_EQ(rig.publisher.doubleClickBits[0], 0x08u);
    EXPECT_EQ(rig.publisher.recenterFlags, 1);
    // Each of the five frames raises one new-data call, whether or not its buttons changed.
    EXPECT_EQ(rig.listener.newData, 5);
}

TEST(FirstGenButtons, Presses300MsApartAreTwoSinglePresses) {
    FirstGenRig rig;
    pressStream(rig, {{0, 0x04}, {150, 0}, {300, 0x04}});
    EXPECT_EQ(rig.listener.buttons, (std::vector<Call>{{'P', 1, 4}, {'R', 1, 4}, {'P', 1, 4}}));
    EXPECT_EQ(rig.state->GetTurnAroundCount(), 0u);
}

// The yaw of a quaternion (w, x, y, z) turned about z by a.
fusion::Quat yawQuat(double a) { return {float(std::cos(a / 2)), 0.0f, 0.0f, float(std::sin(a / 2))}; }
// Takes the difference to the nearest whole turn, so angles on either side of pi compare as close:
// 3.1 and -3.1 differ by about -0.083, not 6.2.
double angleBetween(double a, double b) { return std::remainder(a - b, 2 * kPi); }

TEST(FirstGenRecenter, TurnsTheFiltersToTheYawTheHandsPointAtFromTheHead) {
    // The head stands at x = 0, z = 0, so a hand's x and z are its offset from the head. For (1,
    // 0, -1) the yaw is atan(-1) - pi/2 = -3pi/4; with x = -1 the quarter turn is added instead,
    // giving 3pi/4. An x of 0 would divide by zero and has its own result, 0. Hands 2 m or more
    // apart turn only the asking one. At 0.1 m apart both turn, using the mean x of 0.55.
    const struct { KELOVR::KVector3 left, right; int hand; double psi; bool leftTurned, rightTurned; } cases[] = {
        {{1, 0, -1}, {3, 0, -1}, 1, std::atan(-1.0) - kPi / 2, true, false},
        {{1, 0, -1}, {3, 0, -1}, 2, std::atan(-1.0 / 3.0) - kPi / 2, false, true},
        {{0.5f, 0, -1}, {0.6f, 0, -1}, 2, std::atan(-1.0 / 0.55) - kPi / 2, true, true},  // together: the mean
        {{-1, 0, -1}, {3, 0, -1}, 1, std::atan(1.0) + kPi / 2, true, false},
        {{0, 0, -1}, {3, 0, -1}, 1, 0.0, true, false},  // straight ahead of the head
    };
    // The two yaws differ, so mixing up hand and head would show in the results.
    const double handYaw = 0.5, headYaw = 0.3;
    for (const auto& c : cases) {
        fusion::StepLength step;
        fusion::ControllerFilters filters(step);
        FrameKeyHolder key;
        FirstGenShared shared(filters, key, nullptr);
        // Without this flag the step leaves headCorrection at identity, as the next test shows.
        shared.handPathStarted = true;
        shared.headCopy.position = {0.0f, 1.6f, 0.0f};
        const fusion::Quat h = yawQuat(headYaw);
        // fusion::Quat lists w first while the record's quaternion lists it last, so the parts are
        // reordered by name.
        shared.headCopy.rotation = {h.x, h.y, h.z, h.w};
        // A unit quaternion with w = 0.6, which makes a filter that was left alone easy to
        // recognise.
        const fusion::Quat untouched{0.6f, 0.8f, 0.0f, 0.0f};
        filters.filter(1).ins.nav.q = untouched;
        filters.filter(2).ins.nav.q = untouched;

        KeloData record{};
        // A hand turned by handYaw about the record's up axis: filter yaw -handYaw.
        const KELOVR::KQuaternion turned{0.0f, float(std::sin(handYaw / 2)), 0.0f, float(std::cos(handYaw / 2))};
        record.leftHand.position = c.left;
        record.leftHand.rotation = turned;
        record.rightHand.position = c.right;
        record.rightHand.rotation = turned;
        runRecenterStep(shared, record, c.hand);

        for (int hand : {1, 2}) {
            const bool turnedExpected = hand == 1 ? c.leftTurned : c.rightTurned;
            const fusion::Quat q = filters.filter(hand).ins.nav.q;
            if (turnedExpected) {
                EXPECT_NEAR(angleBetween(fusion::yaw(q), c.psi), 0.0, 1e-5) << "hand " << hand << " psi " << c.psi;
            } else {
                EXPECT_EQ(q.w, untouched.w) << "hand " << hand;
            }
        }
        // The correction is what the head still lacks to reach psi. In the first case that is
        // -3pi/4 - 0.3, about -2.656 rad.
        EXPECT_NEAR(angleBetween(fusion::yaw(shared.headCorrection), c.psi - headYaw), 0.0, 1e-5) << c.psi;
    }
}

TEST(FirstGenRecenter, HeadCorrectionWaitsForTheHandPath) {
    fusion::StepLength step;
    fusion::ControllerFilters filters(step);
    FrameKeyHolder key;
    FirstGenShared shared(filters, key, nullptr);
    KeloData record{};
    record.leftHand.position = {1, 0, -1};
    record.leftHand.rotation = {0, 0, 0, 1};
    // handPathStarted is left unset. The hand stands where the first case above got a yaw of
    // -3pi/4, so a w of exactly 1 means the correction was skipped.
    runRecenterStep(shared, record, 1);
    EXPECT_EQ(shared.headCorrection.w, 1.0f);
}

// Returns an empty string for a missing file as well as for an empty one, so a test that expects
// "" relies on SetUp having created the file.
std::string fileText(const char* path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The tests share one file name, so SetUp truncates the file each time to keep one test's lines
// out of the next. The rig gets a pointer to the file member, which outlives it because each rig
// is local to a test body.
class PackLostFile : public ::testing::Test {
protected:
    void SetUp() override {
        platform::OpenedFile opened =
            platform::File::createOrTruncate("KeloPackLost.txt", platform::NewFileAccess::OwnerOnly);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no rig is built on a
        // file that did not open.
        ASSERT_TRUE(opened.ok()) << opened.reason();
        file = std::move(opened.file);
    }
    // Sequences 10, 11, 14 (second sequence 10, 11, 13), 14 again and a wrap 255 -> 0.
    void stream(FirstGenRig& rig) {
        const std::pair<uint8_t, uint8_t> seqs[] = {{10, 10}, {11, 11}, {14, 13}, {14, 13}};
        for (const auto& [s, s2] : seqs) rig.hand(handFrame(wire::kLeftHandFrame, s, 0, s2));
    }
    platform::File file;
};

TEST_F(PackLostFile, OnWritesOneLinePerAdvancingFrame) {
    FirstGenRig rig({&file, true});
    stream(rig);
    // The percentage follows the second sequence: 11 to 13 loses one frame of a total of 5, which
    // is 20%, even though the first sequence lost two. The repeated 14 does not advance and writes
    // no line.
    EXPECT_EQ(fileText("KeloPackLost.txt"),
              "L  10     0   0   0  0.000%\n"
              "L  11     0   0   0  0.000%\n"
              "L  14     1   0   1 20.000%\n");
    const RunStatistics r = rig.state->GetRunStatistics();
    EXPECT_EQ(r.count, 2u);  // the first sample seeds and is not counted
    EXPECT_EQ(r.maximum.lost, 2);
    EXPECT_EQ(r.sum.lost, 2);
    EXPECT_GE(r.maximum.feedMilliseconds, 0.0f);
    EXPECT_GT(r.maximum.positionDistance, 0.0f);  // the filter does not sit on the fix before warm-up
}

TEST_F(PackLostFile, OffWritesNothingAndReportsZeros) {
    // The file is supplied but the switch is off. That stops the run statistics as well as the
    // lines, so both stay empty.
    FirstGenRig rig({&file, false});
    stream(rig);
    EXPECT_EQ(fileText("KeloPackLost.txt"), "");
    const RunStatistics r = rig.state->GetRunStatistics();
    EXPECT_EQ(r.count, 0u);
    EXPECT_EQ(r.maximum.lost, 0);
}

TEST_F(PackLostFile, SequencesThatWrapOrJumpBy255) {
    FirstGenRig rig({&file, true});
    rig.hand(handFrame(wire::kRightHandFrame, 254, 0, 254));
    rig.hand(handFrame(wire::kRightHandFrame, 255, 0, 255));
    rig.hand(handFrame(wire::kRightHandFrame, 0, 0, 0));    // wraps: nothing lost
    rig.hand(handFrame(wire::kRightHandFrame, 255, 0, 255));  // back by one: 254 lost, 254 > 200 for the second
    EXPECT_EQ(fileText("KeloPackLost.txt"),
              "R 254     0   0   0  0.000%\n"
              "R 255     0   0   0  0.000%\n"
              "R   0     0   0   0  0.000%\n"
              "R 255     0   0   0  0.000%\n");
    // The step from 0 to 255 counts as 254 lost frames, and total is 4 received + 254 lost = 258.
    // The lines above still say 0% because the second sequence's gap of 254 is over its limit and
    // counts as nothing.
    EXPECT_EQ(rig.state->packLoss(2).lostSum(), 254u);
    EXPECT_EQ(rig.state->packLoss(2).total(), 258u);
    EXPECT_TRUE(allFinite(rig.published()));
}

TEST(FirstGenBadInput, HandFrameWithABadCrcChangesNothing) {
    FirstGenRig rig;
    testing::internal::CaptureStdout();
    // The frame carries a pressed button and sequence 3, so anything taken from it despite the bad
    // CRC would show in the checks below.
    rig.hand(handFrame(wire::kRightHandFrame, 3, 0x08), false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "CRCError::Pack17\n");
    EXPECT_EQ(rig.publisher.publications, 0);
    EXPECT_TRUE(rig.listener.buttons.empty());
    EXPECT_EQ(rig.published().rightHand.sequence, 0);
}

TEST(FirstGenBadInput, HalvesInAnyOrderOrOneHalfOnly) {
    PlainFrame first(wire::kSplitFirstHalf);
    first.put(36, 5);
    PlainFrame second(wire::kSplitSecondHalf);
    second.put(21, 4).put(22, 2).put(23, 3);
    PlainFrame unknown = second;
    // Version 9.2.3 belongs to no known layout, so the class stays 0 and neither half is
    // published.
    unknown.put(21, 9);
    const struct { std::vector<PlainFrame> frames; int publications; int detected; } cases[] = {
        {{first, first, first}, 0, 0},                 // the second half never came
        {{second, first, second}, 2, 1},
        {{first, second, first, second}, 2, 1},        // the first frame saw no version yet
        {{second, second, second}, 2, 1},
        {{unknown, first, unknown, first}, 0, 0},
    };
    for (const auto& c : cases) {
        FirstGenRig rig;
        testing::internal::CaptureStdout();
        // The second half that reveals the version is used for detection only. After it, either
        // half publishes on its own, so second, first, second gives two publications.
        for (const PlainFrame& f : c.frames) rig.split(f);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(rig.publisher.publications, c.publications) << c.frames.size();
        EXPECT_EQ(rig.state->protocolClass(), c.detected);
        EXPECT_TRUE(allFinite(rig.published()));
    }
}

TEST(FirstGenBadInput, Class1HalfWithABadCrcIsNotDecoded) {
    FirstGenRig rig;
    PlainFrame second(wire::kSplitSecondHalf);
    second.put(21, 2).put(22, 1).put(23, 2);
    testing::internal::CaptureStdout();
    rig.split(second);
    testing::internal::GetCapturedStdout();
    rig.split(PlainFrame(wire::kSplitFirstHalf), false);
    EXPECT_EQ(rig.publisher.publications, 0);
    // The same half with a good CRC is published at once. The total of 1 shows that the bad one
    // was dropped and that the detected class survived it.
    rig.split(PlainFrame(wire::kSplitFirstHalf));
    EXPECT_EQ(rig.publisher.publications, 1);
}

// Frames of every kind with random contents and a good CRC: the published
// record holds numbers only.
TEST(FirstGenBadInput, RandomFramesPublishOnlyNumbers) {
    // The two versions select layout classes 1 and 2, so both split layouts get random data.
    const uint8_t versions[][3] = {{4, 2, 3}, {2, 1, 1}};
    for (const auto& v : versions) {
        FirstGenRig rig;
        // The fixed seed repeats the same frames on every run, so a failing frame number can be
        // reproduced.
        std::mt19937 random(12345);
        PlainFrame second(wire::kSplitSecondHalf);
        second.put(21, v[0]).put(22, v[1]).put(23, v[2]);
        testing::internal::CaptureStdout();
        rig.split(second);
        testing::internal::GetCapturedStdout();
        const uint8_t kinds[] = {wire::kLeftHandFrame, wire::kRightHandFrame, wire::kSplitFirstHalf,
                                 wire::kSplitSecondHalf};
        for (int i = 0; i < 800; ++i) {
            PlainFrame f(kinds[i % 4]);
            for (size_t k = 1; k < 63; ++k) f.put(k, uint8_t(random()));
            // The random fill also overwrote the version bytes. They are put back so that second
            // halves keep announcing the layout under test.
            if (f.bytes[0] == wire::kSplitSecondHalf) f.put(21, v[0]).put(22, v[1]).put(23, v[2]);
            // Tells hand frames from split frames by number, which relies on both hand kinds being
            // smaller than kSplitFirstHalf.
            if (f.bytes[0] < wire::kSplitFirstHalf) rig.hand(f);
            else rig.split(f);
            rig.clock.advanceMs(4);
            ASSERT_TRUE(allFinite(rig.published())) << "frame " << i << " of class " << int(v[2]);
        }
    }
}

}  // namespace
}  // namespace kelo::test
