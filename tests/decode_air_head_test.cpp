// The Air head path with the library's own fusion: the first frame's set-up,
// the payload the decoder keeps, the fused pose and the heading-offset notice.
#include <gtest/gtest.h>

#include <cstring>

#include "fusion/process_fusion.h"
#include "sim/air_head_kit.h"
#include "support/decoder_fixture.h"

using namespace kelo;
using namespace kelo::test;

using AirHeadPathTest = DecoderFixture;

TEST_F(AirHeadPathTest, TheFirstFrameInitialisesTheFusion) {
    EXPECT_EQ(processStepLength().seconds(), fusion::StepLength::kStartupSeconds);
    feed(frame69(2, 1));
    EXPECT_EQ(logs.count("=======DecodeHmdAirV2==========="), 1);
    EXPECT_EQ(logs.count("First Frame DevodeData69V2 set type to eVx1AirHead"), 1);
    EXPECT_EQ(logs.count("sins who am i: 25"), 1);
    EXPECT_EQ(processStepLength().seconds(), fusion::StepLength::kRunningSeconds);
    ASSERT_EQ(publisher.headOffsets.size(), 1u);
    EXPECT_EQ(publisher.headOffsets[0], KELOVR::KVector3(0, 0, 0));
    feed(frame69(3, 1));
    EXPECT_EQ(logs.count("sins who am i"), 1);
    EXPECT_EQ(publisher.deviceMessages.size(), 2u);
}

TEST_F(AirHeadPathTest, KeepsBytesThreeToFiftySixOfTheLastAirFrame) {
    Bytes64 f = frame69(3, 1);
    for (size_t k = 3; k < 64; ++k) f[k] = uint8_t(k);
    feed(f);
    const auto& payload = decoder->lastAirPayload();
    ASSERT_EQ(payload.size(), 54u);
    EXPECT_EQ(payload.front(), 3);
    EXPECT_EQ(payload.back(), 56);
    feed(frame69(1, 1));  // a pose head frame leaves it
    EXPECT_EQ(decoder->lastAirPayload().back(), 56);
}

TEST_F(AirHeadPathTest, PublishesTheFusedPositionWithTheHeadsetRotation) {
    sim::AirHeadKit kit;
    sim::AirHeadSample s;
    for (int i = 0; i < 600; ++i) {
        s = kit.next();
        rig.imu = s.imu;
        feed(s.bytes);
    }
    const HeadData head = published().head;
    // y up in the record: the fused height above the reset origin -1.
    EXPECT_NEAR(head.position.x, s.truth.headPoint[0], 0.02);
    EXPECT_NEAR(head.position.y, s.truth.headPoint[2] + 1.0, 0.02);
    EXPECT_NEAR(head.position.z, s.truth.headPoint[1], 0.02);
    EXPECT_FLOAT_EQ(head.rotation.w, s.imu.values[9]);
    EXPECT_FLOAT_EQ(head.rotation.x, -s.imu.values[10]);
    EXPECT_FLOAT_EQ(head.rotation.y, -s.imu.values[11]);
    EXPECT_FLOAT_EQ(head.rotation.z, s.imu.values[12]);
    const Bytes64& notice = publisher.deviceMessages.back();
    EXPECT_EQ(notice[0], 0xCB);
    EXPECT_EQ(notice[8], 1);  // this frame gave an optical heading
    float offset;
    std::memcpy(&offset, notice.data() + 4, sizeof offset);
    EXPECT_NEAR(offset, kit.settings().yawOffset, 0.02);
}
