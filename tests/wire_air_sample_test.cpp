// The Air head frame's fields as the fusion takes them, from hand-written bytes.
#include <gtest/gtest.h>

#include <array>

#include "wire/air_sample.h"

using kelo::AirSample;

TEST(AirSample, FieldsByOffsetLittleEndianAndSigned) {
    std::array<uint8_t, 64> f{};
    f[0] = 0x69;
    f[1] = 3;     // quaternion state
    f[4] = 1;     // optical block present
    f[5] = 0x10;  // pair 1b horizontal 0x0010
    f[7] = 0xFF;  // pair 1b vertical -1
    f[8] = 0xFF;
    f[9] = 0x34;  // pair 1a horizontal 0x1234
    f[10] = 0x12;
    f[23] = 0x00;  // pair 3b vertical -32768
    f[24] = 0x80;
    f[25] = 0x30;  // range 1: 30000 (3 m)
    f[26] = 0x75;
    f[29] = 0xFF;  // range 3: 65535
    f[30] = 0xFF;
    f[51] = 0xFF;  // w 32767
    f[52] = 0x7F;
    f[57] = 0x01;  // z -32767
    f[58] = 0x80;
    const AirSample s = kelo::decodeAirSample(f.data());
    EXPECT_EQ(s.quaternionState, 3);
    EXPECT_TRUE(s.opticalPresent);
    EXPECT_EQ(s.pairs[AirSample::kPair1b].horizontal, 16);
    EXPECT_EQ(s.pairs[AirSample::kPair1b].vertical, -1);
    EXPECT_EQ(s.pairs[AirSample::kPair1a].horizontal, 0x1234);
    EXPECT_EQ(s.pairs[AirSample::kPair2].horizontal, 0);
    EXPECT_EQ(s.pairs[AirSample::kPair3b].vertical, -32768);
    EXPECT_EQ(s.ranges[0], 30000);
    EXPECT_EQ(s.ranges[1], 0);
    EXPECT_EQ(s.ranges[2], 65535);
    EXPECT_EQ(s.frameQuaternion[0], 32767);
    EXPECT_EQ(s.frameQuaternion[3], -32767);

    f[4] = 0;
    EXPECT_FALSE(kelo::decodeAirSample(f.data()).opticalPresent);
}
