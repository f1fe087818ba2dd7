/*
 * Pins the virtual kit's encoders to bytes written by hand, so that an encoder and a decoder
 * sharing one mistake cannot pass by agreeing with each other. Two helper functions build the
 * physical values whose coded forms are the two byte tables, so a change to either side must be
 * made in the other. The same head values then serve the enciphering test and the check on
 * expectedPose, which predicts what a reader gets back after rounding. The remaining tests cover
 * replies and notices, the limits of the number coding, and a longer record that holds plain
 * floats.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "wire/crc8.h"
#include "wire/xxtea.h"
#include "sim/frame_encoder.h"

using namespace kelo::sim;
using KELOVR::KQuaternion;
using KELOVR::KVector3;

namespace {
// Bytes written out from the frame tables; only the CRC byte was computed
// (bitwise CRC-8/MAXIM, independent of the library's table).
const Frame kHeadBytes = {
    0x69, 0x04, 0x01, 0x00, 0x07, 0x83,  // kind, version 4, head, -, sequence, status
    0xD2, 0x04, 0x20, 0x4E, 0x98, 0x3A,  // x 1234, distance 20000, y 15000
    0x28, 0x23, 0x18, 0xFC, 0xB8, 0x0B, 0x30, 0xF8,  // w 9000, -x -1000, -z 3000, -y -2000
    0xF4, 0x01, 0x18, 0xFC, 0x06, 0xFF,  // velocity x 500, -z -1000, y -250
    0x9C, 0xFF, 0xD4, 0xFE, 0xC8, 0x00,  // angular x -100, -z -300, y 200
    0x00,                                // not read
    0x00, 0x00, 0x30, 0x75, 0xE0, 0x2E,  // origin x 0, distance 30000, y 12000
    0x50, 0x01,                          // base battery 80, ceiling
    0xFF, 0x7F, 0x00, 0x20, 0x01, 0x80, 0x00, 0x00,  // base w 32767, x 8192, y -32767, z 0
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x3E};

const Frame kLeftBytes = {
    0x69, 0x01, 0x02, 0x00, 0xC8, 0x01,  // version 1, left hand, sequence 200, status
    0x78, 0xEC, 0x98, 0x3A, 0x40, 0x1F,  // x -5000, distance 15000, y 8000
    0x10, 0x27, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // identity
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // no velocity
    0x00, 0x00, 0x00, 0x00, 0xDC, 0x05,  // angular y 1500
    0x28, 0xC0, 0x00, 0x5F, 0x00,        // buttons 0x08 + touch, pad 192 / 0, battery 95, floor
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x6A};

// The values behind kHeadBytes. Vectors go out as x, -z, y, so velocity (0.5, -0.25, 1.0) becomes
// 500, -1000, -250. The pose rotation goes out as w, -x, -z, -y at 10000 a unit, but the base
// rotation keeps its signs, in the order w, x, y, z, at 32767 a unit: 0.25 gives 8191.75, rounded
// to 8192.
HeadFields headFields() {
    HeadFields f;
    f.header = {kVersionPoseDiagnostics, 7, 0x83};
    f.pose.position = {0.1234f, 1.5f, -2.0f};
    f.pose.rotation = {0.1f, 0.2f, -0.3f, 0.9f};
    f.pose.velocity = {0.5f, -0.25f, 1.0f};
    f.pose.angularVelocity = {-0.1f, 0.2f, 0.3f};
    f.origin = {0.0f, 1.2f, -3.0f};
    f.baseBattery = 80;
    f.ceiling = true;
    f.baseRotation = {0.25f, -1.0f, 0.0f, 1.0f};
    return f;
}

ControllerFields leftFields() {
    ControllerFields f;
    f.header = {kVersionPose, 200, 0x01};
    f.pose.position = {-0.5f, 0.8f, -1.5f};
    f.pose.angularVelocity = {0.0f, 1.5f, 0.0f};
    f.buttons = 0x08;
    f.touching = true;
    f.touchpadX = 0.5f;
    f.touchpadY = -1.0f;
    f.battery = 95;
    return f;
}
}  // namespace

TEST(SimFrameEncoder, HeadAndControllerFramesMatchHandWrittenBytes) {
    Frame head = encodeHeadFrame(headFields());
    EXPECT_EQ(head, kHeadBytes);
    EXPECT_EQ(head[63], kelo::crc8Maxim(head.data(), 63));
    EXPECT_TRUE(kelo::frameIntact(head.data()));

    Frame left = encodeControllerFrame(Device::LeftHand, leftFields());
    EXPECT_EQ(left, kLeftBytes);
    EXPECT_TRUE(kelo::frameIntact(left.data()));

    // The right hand differs only in the device byte (and so the CRC).
    Frame right = encodeControllerFrame(Device::RightHand, leftFields());
    EXPECT_EQ(right[2], 3);
    // The range starts after the device byte and stops before the CRC at byte 63, since those two
    // must differ between the hands.
    EXPECT_TRUE(std::equal(right.begin() + 3, right.begin() + 63, kLeftBytes.begin() + 3));
    EXPECT_TRUE(kelo::frameIntact(right.data()));
}

TEST(SimFrameEncoder, TouchBitFollowsTheTouchAndNoTouchIs255) {
    ControllerFields f = leftFields();
    f.touching = false;
    f.buttons = 0xFF;  // the touch bit and the two high bits are not the caller's to set
    Frame frame = encodeControllerFrame(Device::LeftHand, f);
    EXPECT_EQ(frame[32], 0x1F);
    EXPECT_EQ(frame[33], 255);
    EXPECT_EQ(frame[34], 255);
}

TEST(SimFrameEncoder, EncipheredFrameKeepsThePlainCrcAndDeciphersBack) {
    const kelo::xxtea::Key key{0x00112233, 0x44556677, 0x8899AABB, 0xCCDDEEFF};
    Frame frame = encodeHeadFrame(headFields());
    // Enciphering covers 60 bytes from byte 2, so bytes 0, 1, 62 and 63 stay as they were. The CRC
    // was taken over the plain bytes, so a receiver that checked it before deciphering would be
    // testing the wrong data.
    encipherCurrentFrame(frame, key);
    EXPECT_EQ(frame[0], 0x69);
    EXPECT_EQ(frame[1], 0x04);
    EXPECT_EQ(frame[62], kHeadBytes[62]);
    EXPECT_EQ(frame[63], kHeadBytes[63]);
    EXPECT_FALSE(std::equal(frame.begin() + 2, frame.begin() + 62, kHeadBytes.begin() + 2));

    // The receiving order: decipher bytes 2..61, then check all 64.
    kelo::xxtea::decipherFrame(frame.data() + 2, key);
    EXPECT_EQ(frame, kHeadBytes);
    EXPECT_TRUE(kelo::frameIntact(frame.data()));
}

TEST(SimFrameEncoder, RepliesAndNotices) {
    // Byte 4 carries the success flag and byte 9 repeats the number passed in, so a reply can be
    // matched to its setting.
    Frame setting = settingResultFrame(5, true);
    EXPECT_EQ(setting[0], 0xAC);
    EXPECT_EQ(setting[1], 0x55);
    EXPECT_EQ(setting[2], 0x00);
    EXPECT_EQ(setting[4], 1);
    EXPECT_EQ(setting[9], 5);
    EXPECT_EQ(settingResultFrame(61, false)[4], 0);
    EXPECT_EQ(settingResultFrame(61, false)[9], 61);

    Frame version = proVersionReplyFrame(34, 1, 2, 3);
    const Frame versionBytes = {0xAC, 0x55, 0x01, 0x00, 0x22, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03};
    EXPECT_EQ(version, versionBytes);

    // Frame{0xC1} zero-fills the other 63 bytes, so equality pins the whole notice. The 0xC5
    // notice must also pass the CRC check, so it is tested through frameIntact instead.
    EXPECT_EQ(noticeFrame(0xC1), Frame{0xC1});
    EXPECT_EQ(noticeFrame(0xC3), Frame{0xC3});
    Frame c5 = noticeFrame(0xC5);
    EXPECT_EQ(c5[0], 0xC5);
    EXPECT_TRUE(kelo::frameIntact(c5.data()));
    EXPECT_EQ(devicesGoneFrame(), Frame{0xBB});
    EXPECT_EQ(devicesPresentFrame(), Frame{0xCC});
}

TEST(SimFrameEncoder, QuantisationSaturatesAndTouchpadCoding) {
    struct Case {
        float value;
        int16_t raw;
    };
    // At 10000 counts a metre, 5.0 would be 50000 and is held at 32767. 0.00005 is half a count
    // and rounds to 1, while -0.00004 rounds to 0. NaN needs a defined result of its own, because
    // C++ leaves its conversion to an integer undefined.
    for (const Case& c : {Case{5.0f, 32767}, Case{-5.0f, -32768}, Case{0.00005f, 1}, Case{-0.00004f, 0},
                          Case{std::nanf(""), -32768}}) {
        EXPECT_EQ(quantiseSigned(c.value, kPositionScale), c.raw) << c.value;
    }
    EXPECT_EQ(quantiseDistance(-1.0f, kPositionScale), 0);  // behind the base station
    // Distances are unsigned and end at 65535 counts, or 6.5535 m, so 7.0 saturates.
    EXPECT_EQ(quantiseDistance(7.0f, kPositionScale), 65535);

    // 255 is reserved for no touch, so 1.0, which would code as 256, is held at 254. It reads back
    // as (254 - 128) / 128 = 0.984375, not 1.0.
    EXPECT_EQ(quantiseTouchpad(true, 1.0f), 254);
    EXPECT_EQ(quantiseTouchpad(true, -1.0f), 0);
    EXPECT_EQ(quantiseTouchpad(true, 0.0f), 128);
    EXPECT_EQ(quantiseTouchpad(false, 0.3f), 255);
    EXPECT_EQ(expectedTouchpad(255), 0.0f);
    EXPECT_EQ(expectedTouchpad(0), -1.0f);
    EXPECT_EQ(expectedTouchpad(254), 0.984375f);
}

TEST(SimFrameEncoder, ExpectedPoseIsTheQuantisedNormalisedReading) {
    Pose decoded = expectedPose(headFields().pose);
    // Exact equality needs the expected value built as the count times the scale in float; the
    // literal 0.1234f could differ in its last bit.
    EXPECT_EQ(decoded.position.x, float(1234) * 0.0001f);
    EXPECT_EQ(decoded.position.y, float(15000) * 0.0001f);
    EXPECT_EQ(decoded.position.z, -(float(20000) * 0.0001f));
    EXPECT_EQ(decoded.velocity.z, float(1000) * 0.001f);
    EXPECT_EQ(decoded.angularVelocity.z, float(300) * 0.001f);
    EXPECT_EQ(decoded.angularVelocity.y, float(200) * 0.001f);
    // The squares add up to 0.95, so the length is about 0.9747 and w reads back as about 0.9234
    // instead of 0.9.
    const float len = std::sqrt(0.01f + 0.04f + 0.09f + 0.81f);
    EXPECT_NEAR(decoded.rotation.x, 0.1f / len, 1e-6f);
    EXPECT_NEAR(decoded.rotation.y, 0.2f / len, 1e-6f);
    EXPECT_NEAR(decoded.rotation.z, -0.3f / len, 1e-6f);
    EXPECT_NEAR(decoded.rotation.w, 0.9f / len, 1e-6f);
}
// Unlike the 64-byte frames, this record keeps positions in x, y, z order without negating depth:
// z 0.5 is stored as 0.5.
TEST(SimBridgeRecord, FloatFieldsAtTheirOffsets) {
    kelo::sim::Pose pose;
    pose.position = {1.0f, -2.0f, 0.5f};
    pose.rotation = {0.0f, 0.0f, 0.0f, 1.0f};
    kelo::sim::ControllerFields hand;
    hand.battery = 80;
    hand.buttons = 0x03;
    hand.touching = true;
    hand.touchpadX = -0.5f;
    auto r = kelo::sim::encodeBridgeRecord(kelo::sim::kBridgeRightHand, pose, hand, 2.0f);
    ASSERT_EQ(r.size(), 172u);
    EXPECT_EQ(r[0], 0x55);
    EXPECT_EQ((std::vector<uint8_t>(r.begin() + 8, r.begin() + 12)), (std::vector<uint8_t>{0x01, 0x02, 0, 0}));
    // Copies the four bytes out because a float pointer into a byte buffer could break alignment
    // and aliasing rules. It checks no bounds, which is why the size is asserted first.
    auto f32at = [&](size_t k) {
        float v;
        std::memcpy(&v, r.data() + k, 4);
        return v;
    };
    EXPECT_EQ(f32at(12), 80.0f);
    EXPECT_EQ(f32at(24), 1.0f);
    EXPECT_EQ(f32at(28), -2.0f);
    EXPECT_EQ(f32at(32), 0.5f);
    EXPECT_EQ(f32at(36), 1.0f) << "w first";
    EXPECT_EQ(f32at(40), 0.0f);
    // Buttons 0x03 plus the touch bit 0x20 give 0x23; the touch also has its own flag at byte 108.
    EXPECT_EQ((std::vector<uint8_t>(r.begin() + 100, r.begin() + 104)), (std::vector<uint8_t>{0x23, 0, 0, 0}));
    EXPECT_EQ(r[108], 1);
    EXPECT_EQ(f32at(124), -0.5f);
    EXPECT_EQ(f32at(136), 2.0f);
}
