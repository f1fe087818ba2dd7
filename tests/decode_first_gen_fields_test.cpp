// The first generation's field conversions on hand-made values.
#include <gtest/gtest.h>

#include "decode/first_gen_fields.h"
#include "decode/split_frame_decoder.h"
#include "wire/frame_fields.h"

namespace kelo {
namespace {

TEST(FirstGenFields, PositionWithAndWithoutCeilingMode) {
    // One count is 0.1 mm and z changes sign: 30000 becomes -3.0 m.
    const KELOVR::KVector3 off = firstgen::pos(1000, 2000, 30000, false);
    EXPECT_FLOAT_EQ(off.x, 0.1f);
    EXPECT_FLOAT_EQ(off.y, 0.2f);
    EXPECT_FLOAT_EQ(off.z, -3.0f);
    // In ceiling mode x is negated, and y and z trade places after the normal conversion: y gets
    // -3.0 and z gets 0.2.
    const KELOVR::KVector3 on = firstgen::pos(1000, 2000, 30000, true);
    EXPECT_FLOAT_EQ(on.x, -0.1f);
    EXPECT_FLOAT_EQ(on.y, -3.0f);
    EXPECT_FLOAT_EQ(on.z, 0.2f);
}

TEST(FirstGenFields, Battery) {
    // Raw 80 is full, and the result is cut to a whole number: 1 * 100 / 80 = 1.25 gives 1. Values
    // above 80 are not capped, so 254 gives 317, but 255 reads as 0.
    const struct { uint8_t raw; uint32_t percent; } cases[] = {{0, 0}, {1, 1}, {80, 100}, {254, 317}, {255, 0}};
    for (const auto& c : cases) EXPECT_EQ(firstgen::battery(c.raw), c.percent) << int(c.raw);
}

TEST(FirstGenFields, TouchpadFinishScalesClampsAndAddsTheDirection) {
    ControllerData hand{};
    hand.touchpadX = 0.5f;
    hand.touchpadY = 0.9f;
    hand.buttons = 0x21;
    firstgen::finishTouchpad(hand);
    // The scale is 1.3: 0.5 becomes 0.65, while 0.9 would become 1.17 and is clamped to 1.
    EXPECT_FLOAT_EQ(hand.touchpadX, 0.65f);
    EXPECT_FLOAT_EQ(hand.touchpadY, 1.0f);
    EXPECT_EQ(hand.buttons, 0x121u);
    ControllerData touchedOnly{};
    touchedOnly.buttons = 0x20;
    firstgen::finishTouchpad(touchedOnly);
    EXPECT_EQ(touchedOnly.buttons, 0x20u);
}

TEST(FirstGenFields, QuaternionOfZerosStaysZeroAndAUnitOneReorders) {
    uint8_t f[16] = {};
    // A zero quaternion has no length to divide by, so it must come back as zeros and not as NaN.
    const KELOVR::KQuaternion zero = firstgen::quatBE(f, 0);
    EXPECT_EQ(zero.w, 0.0f);
    frame::putI16be(f, 0, 16384);  // w only
    const KELOVR::KQuaternion q = firstgen::quatBE(f, 0);
    // The result is normalised and its sign flipped, so a lone positive w comes out as -1. That is
    // the same rotation as +1.
    EXPECT_FLOAT_EQ(q.w, -1.0f);
    EXPECT_FLOAT_EQ(q.x, 0.0f);
}

TEST(FirstGenFields, LayoutClassByFirmwareVersion) {
    EXPECT_EQ(SplitFrameDecoder::layoutClass(4, 2, 3), 1);
    EXPECT_EQ(SplitFrameDecoder::layoutClass(2, 1, 1), 2);
    // Class 0 marks a version with no known layout.
    EXPECT_EQ(SplitFrameDecoder::layoutClass(9, 9, 9), 0);
}

}  // namespace
}  // namespace kelo
