// The first-generation kit's frame builders, read back by the decoder and
// pinned at a few offsets by hand.
#include <gtest/gtest.h>

#include "sim/first_gen_encoder.h"
#include "decode/split_frame_decoder.h"
#include "support/first_gen_rig.h"

namespace kelo::test {
namespace {

// Returns a deciphered copy and leaves the sent frame enciphered, so the same bytes can still go
// to the decoder. Byte 0 travels in the clear, so deciphering starts at byte 1.
Bytes64 plain(const sim::Frame& sent) {
    Bytes64 f = sent;
    xxtea::decipherFrame(f.data() + 1, kFirstGenTestKey);
    return f;
}

TEST(SimFirstGenEncoder, HandFrameBytesAndDecoding) {
    sim::FirstGenHand hand;
    // Depth is sent as a positive distance, so z -3.0 becomes 30000 at 10000 counts a metre.
    // Acceleration and rate pass through accelCounts and gyroCounts first, because the hand
    // structure holds sensor counts.
    hand.position = {0.1f, 0.2f, -3.0f};
    hand.accel = sim::accelCounts({0.0f, 9.806f, 0.0f});
    hand.gyro = sim::gyroCounts({0.0f, 0.0f, 2.0f});
    hand.buttons = 0x21;
    hand.sequence = 9;
    sim::FirstGenHead head;
    const sim::Frame sent = sim::encodeHandFrame(wire::kRightHandFrame, hand, head, kFirstGenTestKey);
    const Bytes64 f = plain(sent);
    EXPECT_TRUE(frameIntact(f.data()));
    // 1000 = E8 03, 2000 = D0 07, 30000 = 30 75; 981 = D5 03; 1875 = 53 07.
    EXPECT_EQ((std::vector<uint8_t>(f.begin() + 1, f.begin() + 7)), (std::vector<uint8_t>{0xE8, 3, 0xD0, 7, 0x30, 0x75}));
    // Acceleration y starts at byte 9 and rate z at byte 17, low byte first: 0x03D5 is 981 and
    // 0x0753 is 1875.
    EXPECT_EQ(f[9], 0xD5);
    EXPECT_EQ(f[10], 0x03);
    EXPECT_EQ(f[17], 0x53);
    EXPECT_EQ(f[18], 0x07);
    EXPECT_EQ(f[24], 9);

    FirstGenRig rig;
    Bytes64 b = sent;
    rig.decoder->DecodeHandFrame(b.data());
    const ControllerData right = rig.published().rightHand;
    EXPECT_EQ(right.sequence, 9);
    EXPECT_EQ(right.buttons, 0x121u);  // touched and pressed at the centre: up
    EXPECT_EQ(right.battery, 100u);
}

TEST(SimFirstGenEncoder, SplitHalvesOfBothClassesDecode) {
    const struct { int cls; std::array<uint8_t, 3> version; } cases[] = {{1, {4, 2, 3}}, {2, {3, 2, 0}}};
    for (const auto& c : cases) {
        sim::FirstGenHand left, right;
        left.position = {0.1f, 0.2f, -3.0f};
        left.velocity = {0.2f, 0.0f, 0.0f};
        left.sequence = 1;
        right.sequence = 1;
        right.battery = 40;
        sim::FirstGenHead head;
        head.position = {0.0f, 1.0f, -2.0f};
        head.baseBattery = 80;
        const auto [a, b] = sim::encodeSplitFrames(c.cls, c.version, left, right, head, kFirstGenTestKey);
        const Bytes64 second = plain(b);
        EXPECT_EQ(second[21], c.version[0]);
        // The head's coordinates go high byte first, unlike those of the hand frame above.
        EXPECT_EQ(second[24], 0x00);  // head x 0
        EXPECT_EQ(second[26], 0x27);  // head y 10000 = 27 10, big-endian
        EXPECT_EQ(second[27], 0x10);
        EXPECT_EQ(SplitFrameDecoder::layoutClass(second[21], second[22], second[23]), c.cls);

        FirstGenRig rig;
        Bytes64 fa = a, fb = b;
        testing::internal::CaptureStdout();
        // The version bytes that layoutClass reads sit in the second half, so that half goes in
        // once ahead of the pair, with its console output captured. The three calls must still
        // give just two publications.
        rig.decoder->DecodeSplitFrame(fb.data());
        testing::internal::GetCapturedStdout();
        rig.decoder->DecodeSplitFrame(fa.data());
        rig.decoder->DecodeSplitFrame(fb.data());
        EXPECT_EQ(rig.state->protocolClass(), c.cls);
        EXPECT_EQ(rig.publisher.publications, 2) << c.cls;
        const KeloData r = rig.published();
        // The 40 set above does not come back unchanged: both classes must publish 50.
        EXPECT_EQ(r.rightHand.battery, 50u) << c.cls;
        if (c.cls == 2) {
            EXPECT_FLOAT_EQ(r.leftHand.velocity.x, 0.2f);
        }
        EXPECT_TRUE(allFinite(r));
    }
}

}  // namespace
}  // namespace kelo::test
