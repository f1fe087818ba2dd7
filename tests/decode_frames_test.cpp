// 0x69 frames into the tracking record: field conversions pinned with
// hand-written bytes, the cipher/CRC check, version dispatch and first frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "base/kelo_config.h"
#include "wire/crc8.h"
#include "wire/frame_key.h"
#include "decode/kelo_zeromq.h"
#include "wire/xxtea.h"
#include "support/decoder_fixture.h"
#include "support/fake_decoder_parts.h"
#include "support/log_capture.h"

using namespace kelo;
using namespace kelo::test;

namespace {

using DecoderTest = DecoderFixture;

// Version-1 head frame with the usual unit quaternion (w = 10000).
Bytes64 head(std::initializer_list<BytePatch> patches, uint8_t version = 1) {
    // Device 1 is the head. Offset 12 is little-endian, so 0x10 0x27 reads as 0x2710 = 10000, a
    // rotation whose x, y and z parts are zero.
    Bytes64 f = frame69(version, 1, {{12, {0x10, 0x27}}});
    // Patches go on after the default quaternion, so one at offset 12 replaces it. A patch must
    // end within the 64 bytes, since its offset and length are not compared with the frame size
    // here.
    for (const BytePatch& p : patches)
        for (size_t i = 0; i < p.bytes.size(); ++i) f[p.offset + i] = p.bytes[i];
    return f;
}

}  // namespace

TEST_F(DecoderTest, HeadFieldsFollowTheFrameTable) {
    // Positions are in 1/10000 units and both velocities in 1/1000. The wire order is x, depth,
    // height, while the record holds x, y up, z. Bytes 35 to 38 stay zero, so the origin height is
    // 0 and y is not shifted: -5000 gives -0.5.
    feed(head({{6, {0xE8, 0x03}},      // x 1000
               {8, {0x20, 0x4E}},      // depth 20000
               {10, {0x78, 0xEC}},     // height -5000
               {20, {0xD0, 0x07}},     // vx 2000
               {22, {0x00, 0x80}},     // vz -32768, negated in 32 bits
               {24, {0x18, 0xFC}},     // vy -1000
               {26, {0x01, 0x00}},     // wx 1
               {28, {0xFF, 0xFF}},     // wz -1
               {30, {0x02, 0x00}},     // wy 2
               {39, {0x5A}},           // base battery 90
               {5, {0x03}}}));         // status bit 0 (bit 1 ignored)
    const HeadData h = published().head;
    EXPECT_FLOAT_EQ(h.position.x, 0.1f);
    EXPECT_FLOAT_EQ(h.position.y, -0.5f);
    // Depth changes sign on its way to z: 20000 becomes -2.0.
    EXPECT_FLOAT_EQ(h.position.z, -2.0f);
    EXPECT_FLOAT_EQ(h.velocity.x, 2.0f);
    EXPECT_FLOAT_EQ(h.velocity.y, -1.0f);
    // A 16-bit result could not hold +32768, so the widening must come before the negation. The
    // same sign change turns wz -1 into +0.001 below.
    EXPECT_FLOAT_EQ(h.velocity.z, 32.768f);
    EXPECT_FLOAT_EQ(h.angularVelocity.x, 0.001f);
    EXPECT_FLOAT_EQ(h.angularVelocity.y, 0.002f);
    EXPECT_FLOAT_EQ(h.angularVelocity.z, 0.001f);
    EXPECT_EQ(h.statusFlag, 1u);
    EXPECT_EQ(published().baseStation.battery, 90u);
    // The version byte of a head frame is what selects the head type and the device version, which
    // later controller frames depend on.
    EXPECT_EQ(state().GetHeadType(), eVx1ProHead);
    EXPECT_EQ(decoder->deviceVersion(), 1);
}

// The wire order is w, x, z, y. Decoding divides by the length, keeps the sign of w and negates x,
// y and z.
TEST_F(DecoderTest, HeadRotationIsNormalisedAndAZeroQuaternionStaysZero) {
    struct Case {
        std::vector<uint8_t> wxzy;
        float x, y, z, w;
    };
    const float half = 0.70710677f;
    // For w = x = 5000 the length is about 7071, and 5000 / 7071 gives 0.7071. The all-zero row
    // has length 0; an unguarded division would give NaN, which EXPECT_FLOAT_EQ rejects.
    const Case cases[] = {
        {{0, 0, 0, 0, 0, 0, 0, 0}, 0, 0, 0, 0},
        {{0x88, 0x13, 0x88, 0x13, 0, 0, 0, 0}, -half, 0, 0, half},      // w 5000, x 5000
        {{0x00, 0x00, 0, 0, 0, 0, 0x18, 0xFC}, 0, 1, 0, 0},             // y field -1000
        {{0x00, 0x00, 0, 0, 0xE8, 0x03, 0, 0}, 0, 0, -1, 0},            // z field 1000
    };
    for (const Case& c : cases) {
        // Uses frame69 directly because all eight quaternion bytes come from the case, so the
        // default w of head() is not wanted.
        feed(frame69(1, 1, {{12, c.wxzy}}));
        const KELOVR::KQuaternion r = published().head.rotation;
        EXPECT_FLOAT_EQ(r.x, c.x);
        EXPECT_FLOAT_EQ(r.y, c.y);
        EXPECT_FLOAT_EQ(r.z, c.z);
        EXPECT_FLOAT_EQ(r.w, c.w);
    }
}

TEST_F(DecoderTest, CeilingHeadNegatesDepthAndSetsTheHangFlagForGood) {
    // Byte 40 is the head's ceiling flag. With it set, depth 20000 gives z = +2.0 instead of -2.0.
    feed(head({{8, {0x20, 0x4E}}, {40, {0x01}}}));
    EXPECT_FLOAT_EQ(published().head.position.z, 2.0f);
    EXPECT_TRUE(publisher.hangCeiling);
    // The sign of z follows the flag of the frame being decoded, while the hang flag in the state
    // and the publisher stays set once it was raised.
    feed(head({{8, {0x20, 0x4E}}}));
    EXPECT_FLOAT_EQ(published().head.position.z, -2.0f);
    EXPECT_TRUE(state().hangCeiling());
    EXPECT_TRUE(publisher.hangCeiling);
}

TEST_F(DecoderTest, ControllerButtonsTouchpadAndBattery) {
    struct Case {
        uint8_t pad;
        float axis;
    };
    // The axis is (raw - 128) / 128, so 254 gives 126 / 128 = 0.984375. The raw value 255 does not
    // follow the formula and reads as the centre, 0.
    const Case pads[] = {{0, -1.0f}, {128, 0.0f}, {254, 0.984375f}, {255, 0.0f}};
    for (const Case& c : pads) {
        // Status 0xFE has bit 0 clear, so statusFlag must be 0 although the other bits are set.
        // Button byte 0xFF keeps its low six bits as buttons and also sets touched.
        feed(frame69(1, 3, {{4, {7}}, {5, {0xFE}}, {32, {0xFF}}, {33, {c.pad, c.pad}}, {35, {80}}}));
        const ControllerData r = published().rightHand;
        EXPECT_FLOAT_EQ(r.touchpadX, c.axis) << int(c.pad);
        EXPECT_FLOAT_EQ(r.touchpadY, c.axis) << int(c.pad);
        EXPECT_EQ(r.buttons, 0x3Fu);
        EXPECT_EQ(r.touched, 1u);
        EXPECT_EQ(r.statusFlag, 0u);
        EXPECT_EQ(r.battery, 80u);
        EXPECT_EQ(r.sequence, 7);
        EXPECT_FLOAT_EQ(state().GetTouchPadAxis(2).x, c.axis);
    }
    // Hand index 2 is the right hand and 1 the left. Only the hand named by the frame changes, and
    // index 3 reads 0 as well.
    EXPECT_EQ(state().GetWorkingBattery(2), 80u);
    EXPECT_EQ(state().GetWorkingBattery(1), 0u);
    EXPECT_EQ(state().GetWorkingBattery(3), 0u);
    // A right frame never touches the left sub-record.
    const KeloData initial;
    const KeloData after = published();
    // memcmp covers the whole sub-record, any padding included, so a stray write to a field not
    // named here would show up too.
    EXPECT_EQ(0, std::memcmp(&after.leftHand, &initial.leftHand, sizeof(ControllerData)));

    // 0x1F sets only bits 0 to 4, which are all buttons, so touched must be 0. The right battery
    // of 80 survives because the record accumulates over frames and each controller frame fills
    // its own hand.
    feed(frame69(1, 2, {{32, {0x1F}}}));
    EXPECT_EQ(published().leftHand.touched, 0u);
    EXPECT_EQ(published().leftHand.buttons, 0x1Fu);
    EXPECT_EQ(published().rightHand.battery, 80u);
}

TEST_F(DecoderTest, ControllerCeilingFlagNeedsAProHeadFirst) {
    // A controller carries its ceiling flag in byte 36, not in byte 40 as the head does. The same
    // frame is fed twice to show that the outcome depends on the head seen before it.
    const Bytes64 ceilingController = frame69(1, 2, {{8, {0x20, 0x4E}}, {36, {1}}});
    feed(ceilingController);
    EXPECT_FLOAT_EQ(published().leftHand.position.z, -2.0f);
    // Before any head the origin is the reset value -1.0, so y is raised by 1.
    EXPECT_FLOAT_EQ(published().leftHand.position.y, 1.0f);

    // 0x2EE0 = 12000 gives an origin height of 1.2. The controller's own height is 0, so its y
    // becomes 0 - 1.2, and with a Pro head known its flag now turns z positive.
    feed(head({{37, {0xE0, 0x2E}}}));  // origin height 12000
    feed(ceilingController);
    EXPECT_FLOAT_EQ(published().leftHand.position.z, 2.0f);
    EXPECT_FLOAT_EQ(published().leftHand.position.y, -1.2f);
}

TEST_F(DecoderTest, ControllerCeilingFlagHasNoEffectWithAnAirHead) {
    // The version-2 head frame makes this an Air device. The controller frame that follows is
    // version 1 with its flag set, yet z keeps the ordinary negative sign.
    feed(frame69(2, 1));
    EXPECT_EQ(decoder->deviceVersion(), 2);
    feed(frame69(1, 2, {{8, {0x20, 0x4E}}, {36, {1}}}));
    EXPECT_FLOAT_EQ(published().leftHand.position.z, -2.0f);
}

TEST_F(DecoderTest, DataCheckOffDecodesAFrameWithAWrongCrc) {
    // Byte 63 is overwritten to break the integrity check. The ASSERT confirms the premise first,
    // because with a byte that happened to match, the rest would prove nothing.
    Bytes64 f = frame69(1, 3, {{35, {42}}, {63, {0x5C}}});
    ASSERT_FALSE(frameIntact(f.data()));
    feed(f);
    EXPECT_EQ(published().rightHand.battery, 42u);
    EXPECT_EQ(logs.count("CRC check error"), 0);
    EXPECT_EQ(state().crcDrops(), 0u);
}

TEST_F(DecoderTest, DataCheckDeciphersWithTheConfiguredKeyAndDropsBadFrames) {
    // The key has to be set and the check enabled before the first frame is fed, because from then
    // on every frame is deciphered before it is checked.
    KeloConfig::instance().setValue("sFrameKey", "00112233445566778899aabbccddeeff");
    decoder->SetFrameKey(loadFrameKey(KeloConfig::instance()));
    decoder->EnableDataCheck(true);
    EXPECT_TRUE(decoder->IsDataCheckEnabled());
    // Key bytes 00 11 22 33 form the first word little-endian.
    const xxtea::Key key{0x33221100, 0x77665544, 0xBBAA9988, 0xFFEEDDCC};

    // The order matters: the CRC is sealed over the plain bytes and the frame is enciphered
    // afterwards, so the decoder must decipher before it checks. Enciphering starts at byte 2,
    // which leaves the first two bytes readable.
    Bytes64 plain = frame69(1, 3, {{4, {9}}, {35, {55}}});
    sealFrame(plain.data());
    Bytes64 wire = plain;
    xxtea::encipherFrame(wire.data() + 2, key);
    ASSERT_NE(wire, plain);
    feed(wire);
    EXPECT_EQ(published().rightHand.battery, 55u);
    EXPECT_EQ(published().rightHand.sequence, 9);
    EXPECT_EQ(publisher.publications, 1);

    // One flipped bit in the enciphered part garbles the deciphered frame. It must be dropped
    // before publication, so the count stays at 1.
    wire[40] ^= 0x10;
    feed(wire);
    EXPECT_EQ(logs.count("CRC check error"), 1);
    EXPECT_EQ(publisher.publications, 1);

    // The plain frame is not what the devices send: deciphering garbles it.
    feed(plain);
    EXPECT_EQ(logs.count("CRC check error"), 2);

    // A stream of bad frames writes a few lines a second and one count of the rest.
    for (int i = 0; i < 500; ++i) feed(wire);
    // The two bad frames above and the 500 of the loop make 502 within one second. Five are
    // written and 497 held back. The frame after the pause adds the sixth line and the summary,
    // which contains the same text, hence 7 matches; the drop counter reaches 502 + 1 = 503.
    clock.advanceMs(1000);
    feed(wire);
    EXPECT_EQ(logs.count("CRC check error"), 7) << "six lines and the summary that names them";
    EXPECT_EQ(logs.count("497 more of \"CRC check error\" within 1 s not written"), 1);
    EXPECT_EQ(state().crcDrops(), 503u) << "every dropped frame is counted, written or not";
}

TEST_F(DecoderTest, UnknownVersionIsLoggedPrintedAndDropped) {
    for (uint8_t version : {0x00, 0x05, 0xAB}) {
        ::testing::internal::CaptureStdout();
        // The console text shows the version in hexadecimal and the log in decimal: 0xAB is
        // printed as AB and logged as 171.
        feed(frame69(version, 1));
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), fmt::format("UnSuported Version: {:X}\n", version));
        EXPECT_EQ(logs.count(fmt::format("Unsupport Version: {}", version)), 1);
    }
    EXPECT_EQ(publisher.publications, 0);
    EXPECT_EQ(state().GetHeadType(), eUnKnownHeadType);
}

TEST_F(DecoderTest, VersionTwoControllerFrameOnlyPublishes) {
    // Buttons, battery and sequence are all filled in, so the comparisons with a fresh record
    // below would fail if any of them were decoded for this version.
    feed(frame69(2, 2, {{32, {0xFF}}, {35, {80}}, {4, {3}}}));
    EXPECT_EQ(publisher.publications, 1);
    const KeloData initial;
    const KeloData after = published();
    EXPECT_EQ(0, std::memcmp(&after.leftHand, &initial.leftHand, sizeof(ControllerData)));
    EXPECT_EQ(0, std::memcmp(&after.rightHand, &initial.rightHand, sizeof(ControllerData)));
    EXPECT_EQ(state().GetHeadType(), eUnKnownHeadType);
}

TEST_F(DecoderTest, UnknownDeviceStillPublishes) {
    // Version 4 is accepted and device 9 matches no head or controller, so nothing is decoded, but
    // the publication step still runs.
    feed(frame69(4, 9));
    EXPECT_EQ(publisher.publications, 1);
}

TEST_F(DecoderTest, FirstHeadFrameTextAndResetData) {
    ::testing::internal::CaptureStdout();
    feed(head({}));
    // The second head frame must print and log nothing more; the texts below are expected exactly
    // once for two frames.
    feed(head({}));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "First Frame DevodeData69V1 eVx1ProHead\n");
    EXPECT_EQ(state().GetHeadType(), eVx1ProHead);
    EXPECT_EQ(logs.count("=======DevodeData69V1==========="), 1);
    EXPECT_EQ(logs.count("=======DecodeHmdStationV1==========="), 1);
    EXPECT_EQ(logs.count("data[40]: 0"), 1);

    feed(frame69(1, 2, {{35, {50}}}));
    ::testing::internal::CaptureStdout();
    // ResetData clears the working record and the head type and re-arms the first-frame text. It
    // does not publish, so the working battery reads 0 while clients still see 50.
    decoder->ResetData();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "KELO_ZeroMQ::ResetData Use eUnKnownHeadType\n");
    EXPECT_EQ(state().GetHeadType(), eUnKnownHeadType);
    EXPECT_EQ(state().GetWorkingBattery(1), 0u);
    // The published record keeps its content until the next publication.
    EXPECT_EQ(published().leftHand.battery, 50u);

    ::testing::internal::CaptureStdout();
    feed(head({}));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "First Frame DevodeData69V1 eVx1ProHead\n");
}

TEST_F(DecoderTest, ResetConfigsPutsTheWorkingOriginHeightToMinusOne) {
    feed(head({{37, {0xE0, 0x2E}}}));
    EXPECT_FLOAT_EQ(state().workingRecord().head.originPosition.y, 1.2f);
    state().setProtocolClass(2);
    // -1.0 is the reset origin height that frames are measured from until a head frame or a client
    // supplies another.
    decoder->ResetConfigs();
    EXPECT_FLOAT_EQ(state().workingRecord().head.originPosition.y, -1.0f);
    EXPECT_EQ(state().protocolClass(), 0);
}

TEST_F(DecoderTest, FirstGenerationFramesOfBadIntegrityPublishNothing) {
    Bytes64 f{};
    f[0] = 0x10;
    f[63] = 0x5A;  // no key deciphers this into an intact frame of zeros
    testing::internal::CaptureStdout();
    decoder->DecodeHandFrame(f.data());
    f[0] = 0xA5;
    decoder->DecodeSplitFrame(f.data());  // the first split frame only detects the layout
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("CRCError::Pack16\n"), std::string::npos);
    EXPECT_NE(out.find("First Frame Data!\n"), std::string::npos);
    EXPECT_EQ(publisher.publications, 0);
    uint8_t bridge[172] = {0x55};
    // The bridge record goes through the same publisher and does publish, which shows that the
    // zero above comes from the rejected frames and not from a dead publication path.
    decoder->DevodeData55(bridge, sizeof bridge);
    EXPECT_EQ(publisher.publications, 1);
}

// The generator has a fixed seed, so a failure comes back at the same i. Its unsigned arithmetic
// wraps by definition, and bits 16 to 23 are taken because the low bits of such a generator repeat
// quickly.
TEST_F(DecoderTest, AnyBytesAreAValidFrame) {
    uint32_t state = 12345;
    for (int i = 0; i < 2000; ++i) {
        Bytes64 f;
        for (auto& b : f) b = uint8_t((state = state * 1103515245u + 12345u) >> 16);
        // Set after the random fill so that dispatch is reached. The periods 4, 5 and, for the
        // data check, 3 share no factor, so every combination of version 1 to 4, device 0 to 4 and
        // check on or off occurs within 60 frames.
        f[0] = 0x69;
        f[1] = uint8_t(1 + i % 4);
        f[2] = uint8_t(i % 5);
        decoder->EnableDataCheck(i % 3 == 0);
        feed(f);
        const KeloData d = published();
        for (const ControllerData* c : {&d.leftHand, &d.rightHand}) {
            EXPECT_FALSE(std::isnan(c->rotation.w) || std::isnan(c->position.x) || std::isnan(c->touchpadX));
        }
        EXPECT_FALSE(std::isnan(d.head.rotation.w));
    }
}

TEST(FrameKey, ParsesThirtyTwoHexDigitsLittleEndianPerWord) {
    // Upper and lower case digits are mixed on purpose. Each group of four bytes is read with the
    // lowest byte first, so 00 01 02 03 becomes 0x03020100.
    auto key = parseFrameKey("000102030405060708090A0b0c0d0e0F");
    ASSERT_TRUE(key);
    EXPECT_EQ(*key, (xxtea::Key{0x03020100, 0x07060504, 0x0B0A0908, 0x0F0E0D0C}));
    // In order: empty, 31 digits, 33 digits, 32 characters ending in a non-digit, and 32
    // characters starting with a space. The last two have the right length, so a length check
    // alone would accept them.
    for (const char* bad : {"", "000102030405060708090a0b0c0d0e0", "000102030405060708090a0b0c0d0e0f0",
                            "000102030405060708090a0b0c0d0e0g", " 00102030405060708090a0b0c0d0e0f"})
        EXPECT_FALSE(parseFrameKey(bad)) << bad;
}

TEST(FrameKey, MissingOrMalformedSettingGivesZeroKeyAndOneWarningWithoutTheValue) {
    KeloConfig::instance().setValue("sFrameKey", nullptr);  // a null value reads as absent
    LogCapture logs;
    EXPECT_EQ(loadFrameKey(KeloConfig::instance()), xxtea::Key{});
    EXPECT_EQ(logs.lines().size(), 1u);
    EXPECT_EQ(logs.count("sFrameKey"), 1);

    // It has 32 characters, with only the last one not a hex digit. The search for the leading
    // part below therefore also catches a warning that quotes just the start of the value.
    const std::string secret = "DEADBEEFdeadbeefDEADBEEFdeadbeeZ";
    KeloConfig::instance().setValue("sFrameKey", secret);
    EXPECT_EQ(loadFrameKey(KeloConfig::instance()), xxtea::Key{});
    ASSERT_EQ(logs.lines().size(), 2u);
    for (const auto& line : logs.lines()) EXPECT_EQ(line.find("DEADBEEF"), std::string::npos) << line;

    // A well-formed setting adds no warning, so the line count stays at 2. The final byte 01 is
    // the highest of its word, hence 0x01000000.
    KeloConfig::instance().setValue("sFrameKey", "ffffffff000000000000000000000001");
    EXPECT_EQ(loadFrameKey(KeloConfig::instance()), (xxtea::Key{0xFFFFFFFF, 0, 0, 0x01000000}));
    EXPECT_EQ(logs.lines().size(), 2u);
}

TEST_F(DecoderTest, OnlyAirHeadFramesAskForTheInertialSample) {
    struct CountingSource final : IHeadImuSource {
        HeadImuRecord headImuRecord() override {
            ++asked;
            return initialNetworkImuRecord();
        }
        int asked = 0;
    } source;
    // Rebuilds the decoder around the counting source, with no fusion supplied.
    rig.make(nullptr, &source);
    for (Bytes64 f : {frame69(1, 1), frame69(1, 2), frame69(4, 3), frame69(2, 2), frame69(9, 1)})
        decoder->DevodeData69(f.data());
    EXPECT_EQ(source.asked, 0) << "Pro heads, controllers, an Air frame of no head, an unknown version";
    // Versions 2 and 3 both take the Air path, and each head frame asks for exactly one sample.
    Bytes64 air = frame69(2, 1);
    decoder->DevodeData69(air.data());
    Bytes64 air3 = frame69(3, 1);
    decoder->DevodeData69(air3.data());
    EXPECT_EQ(source.asked, 2);
}
