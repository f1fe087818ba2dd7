// The published record built from the tracking record: every field at its
// offset, the head centre, the recenter toggle, the event masks and the
// client flags across publications (no sockets: the build step alone).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "publish/published_record.h"
#include "support/log_capture.h"
#include "wire/frame_fields.h"
#include "base/packed_record_access.h"

namespace kelo::test {
namespace {

// A tracking record whose every field holds a value of its own.
KELO_PACKED_RECORD_ACCESS KeloData distinctRecord() {
    KeloData d{};
    d.head.position = {1.5f, 1.25f, -2.0f};
    d.head.rotation = {0.1f, 0.2f, 0.3f, 0.9f};
    d.head.velocity = {0.01f, 0.02f, 0.03f};
    d.head.angularVelocity = {0.04f, 0.05f, 0.06f};
    d.head.statusFlag = 3;
    d.head.originPosition = {0.5f, -1.0f, 0.25f};
    d.leftHand.position = {-0.3f, 1.1f, -1.7f};
    d.leftHand.rotation = {0.5f, -0.5f, 0.5f, 0.5f};
    d.leftHand.velocity = {1.0f, 2.0f, 3.0f};
    d.leftHand.angularVelocity = {4.0f, 5.0f, 6.0f};
    d.leftHand.statusFlag = 7;
    d.leftHand.battery = 80;
    // 0x105 is 261 and does not fit in one byte, so a button field narrowed to 8 bits would show
    // up as 5.
    d.leftHand.buttons = 0x105;
    d.leftHand.touched = 1;
    d.leftHand.touchpadX = 0.25f;
    d.leftHand.touchpadY = -0.75f;
    d.leftHand.sequence = 200;
    d.leftHand.auxValue = 12.5f;
    // Starts from the left hand so that no right-hand field stays unset, then gives each field
    // filled above another value. A field added to the left needs its own line here too, or a
    // mix-up of the hands would go unnoticed.
    d.rightHand = d.leftHand;
    d.rightHand.position = {0.3f, 1.2f, -1.6f};
    d.rightHand.rotation = {0.0f, 0.0f, 0.6f, 0.8f};
    d.rightHand.velocity = {-1.0f, -2.0f, -3.0f};
    d.rightHand.angularVelocity = {-4.0f, -5.0f, -6.0f};
    d.rightHand.statusFlag = 9;
    d.rightHand.battery = 55;
    d.rightHand.buttons = 0x22;
    d.rightHand.touched = 0;
    d.rightHand.touchpadX = -0.5f;
    d.rightHand.touchpadY = 0.5f;
    d.rightHand.sequence = 17;
    d.rightHand.auxValue = -3.0f;
    d.baseStation.battery = 66;
    return d;
}

// Copies the raw bytes, so a test can look at one publication by offset while a later build leaves
// this copy as it was.
std::vector<uint8_t> bytesOf(const ZmqKeloData& r) {
    const auto* p = reinterpret_cast<const uint8_t*>(&r);
    return {p, p + sizeof r};
}

float f32At(const std::vector<uint8_t>& b, size_t offset) { return frame::f32(b.data(), offset); }
uint32_t u32At(const std::vector<uint8_t>& b, size_t offset) { return frame::u32(b.data(), offset); }

}  // namespace

// A float 1.0 is not four zero bytes, so the three w components are left out of the byte scan and
// checked as floats. Everything else is zero before the first build, even word 0, which reads 1
// once a record has been built.
TEST(PublishedRecord, StartsWithIdentityRotationsAndZeros) {
    const std::vector<uint8_t> b = bytesOf(initialZmqKeloData());
    for (size_t i = 0; i < b.size(); ++i) {
        if (i >= 28 && i < 32) continue;
        if (i >= 84 && i < 88) continue;
        if (i >= 156 && i < 160) continue;
        EXPECT_EQ(b[i], 0) << "byte " << i;
    }
    for (size_t w : {28u, 84u, 156u}) EXPECT_EQ(f32At(b, w), 1.0f) << "w at " << w;
}

// Read back by offset, as a client in another language reads the message.
TEST(PublishedRecord, EveryFieldLandsAtItsOffset) {
    LogCapture logs;
    PublishedRecord record;
    const KeloData d = distinctRecord();
    const std::vector<uint8_t> b = bytesOf(record.build(d, false));
    ASSERT_EQ(b.size(), 322u);

    struct FloatField {
        size_t offset;
        float want;
    };
    // The hands share one layout 56 bytes apart, for example the rotation at 16 and 72. Offsets
    // 203 and 207 are not multiples of four: the record is packed there, and a client must read
    // these floats unaligned.
    const FloatField floats[] = {
        {4, -0.3f},   {8, 1.1f},    {12, -1.7f},  {16, 0.5f},   {20, -0.5f},  {24, 0.5f},    {28, 0.5f},
        {40, 0.25f},  {44, -0.75f}, {60, 0.3f},   {64, 1.2f},   {68, -1.6f},  {72, 0.0f},    {76, 0.0f},
        {80, 0.6f},   {84, 0.8f},   {96, -0.5f},  {100, 0.5f},  {116, 1.5f},  {120, 1.25f},  {124, -2.0f},
        {128, 0.5f},  {132, -1.0f}, {136, 0.25f}, {144, 0.1f},  {148, 0.2f},  {152, 0.3f},   {156, 0.9f},
        {203, 12.5f}, {207, -3.0f}, {236, 1.0f},  {240, 2.0f},  {244, 3.0f},  {248, 4.0f},   {252, 5.0f},
        {256, 6.0f},  {260, -1.0f}, {264, -2.0f}, {268, -3.0f}, {272, -4.0f}, {276, -5.0f},  {280, -6.0f},
        {284, 0.01f}, {288, 0.02f}, {292, 0.03f}, {296, 0.04f}, {300, 0.05f}, {304, 0.06f},
    };
    for (const FloatField& f : floats) EXPECT_FLOAT_EQ(f32At(b, f.offset), f.want) << "offset " << f.offset;

    struct WordField {
        size_t offset;
        uint32_t want;
    };
    // The 1s at 0, 56, 112 and 164 match nothing set in distinctRecord(); the build step writes
    // them itself. The others come from the input, such as the batteries 80, 55 and 66 at 48, 104
    // and 168.
    const WordField words[] = {{0, 1},    {32, 0x105}, {36, 1},  {48, 80}, {52, 7},  {56, 1},  {88, 0x22},
                               {92, 0},   {104, 55},   {108, 9}, {112, 1}, {140, 0}, {160, 3}, {164, 1},
                               {168, 66}};
    for (const WordField& w : words) EXPECT_EQ(u32At(b, w.offset), w.want) << "offset " << w.offset;
    EXPECT_EQ(b[308], 200);
    EXPECT_EQ(b[309], 17);
    // No recenter, double press or client flag was asked for before this build, so these bytes
    // must still be 0.
    for (size_t i : {172u, 173u, 174u, 180u, 181u, 202u}) EXPECT_EQ(b[i], 0) << "byte " << i;

    // The first build compares with a button state of 0, so buttons already down count as a
    // change: 0x105 is logged as 261 and 0x22 as 34. The same input again adds no line, which
    // leaves the total at 2.
    EXPECT_EQ(logs.count("Left Button change from: 0 to 261"), 1);
    EXPECT_EQ(logs.count("Right Button change from: 0 to 34"), 1);
    record.build(d, false);
    EXPECT_EQ(logs.count("Button change from"), 2) << "only changes are logged";
}

TEST(PublishedRecord, HeadCentreCases) {
    struct Case {
        const char* name;
        ZmqQuaternion rotation;
        ZmqVector3 offset;
        ZmqVector3 want;  // position (1, 2, 3) minus the turned offset
    };
    // Quaternions are in x, y, z, w order. Half a turn about y sends the offset (0, 0.09, 0.05) to
    // (0, 0.09, -0.05), so z becomes 3 + 0.05. A quarter turn about z sends (1, 0, 0) to (0, 1,
    // 0), so y drops from 2 to 1. With a zero offset the rotation has no effect.
    const Case cases[] = {
        {"identity, default offset", {0, 0, 0, 1}, kDefaultHmdCenter, {1.0f, 2.0f - 0.09f, 3.0f - 0.05f}},
        {"180 degrees about y", {0, 1, 0, 0}, kDefaultHmdCenter, {1.0f, 2.0f - 0.09f, 3.0f + 0.05f}},
        {"90 degrees about z", {0, 0, std::sqrt(0.5f), std::sqrt(0.5f)}, {1, 0, 0}, {1.0f, 1.0f, 3.0f}},
        {"zero offset", {0.1f, 0.2f, 0.3f, 0.9f}, {0, 0, 0}, {1.0f, 2.0f, 3.0f}},
    };
    for (const Case& c : cases) {
        const ZmqVector3 got = headCenterOf({1, 2, 3}, c.rotation, c.offset);
        EXPECT_NEAR(got.x, c.want.x, 1e-6) << c.name;
        EXPECT_NEAR(got.y, c.want.y, 1e-6) << c.name;
        EXPECT_NEAR(got.z, c.want.z, 1e-6) << c.name;
    }

    PublishedRecord record;
    KeloData d{};
    d.head.position = {1, 2, 3};
    d.head.rotation = {0, 0, 0, 1};
    ZmqVector3 centre = record.build(d, false).headCenter;
    EXPECT_FLOAT_EQ(centre.y, 2.0f - 0.09f) << "the default offset";
    // Replaces the default offset from the next build on. Taking away zero leaves the position
    // unchanged, which is why exact comparison works below.
    record.setHmdCenter({0, 0, 0});
    centre = record.build(d, false).headCenter;
    EXPECT_EQ(centre.x, 1.0f);
    EXPECT_EQ(centre.y, 2.0f);
    EXPECT_EQ(centre.z, 3.0f);
}

// A client has to watch for a change of the toggle, not for the value 1: the builds here give 0,
// 1, 1, 0, 1. Requests are only remembered until the next build, which spends them all in a single
// flip, so two before one publication do not cancel out.
TEST(PublishedRecord, RecenterFlipsTheToggleOncePerPublication) {
    PublishedRecord record;
    KeloData d = distinctRecord();
    EXPECT_EQ(record.build(d, false).recenterToggle, 0);
    record.requestRecenter();
    record.requestRecenter();  // two double presses before one publication
    EXPECT_EQ(record.build(d, false).recenterToggle, 1);
    EXPECT_EQ(record.build(d, false).recenterToggle, 1) << "no recenter, no flip";
    record.requestRecenter();
    const ZmqKeloData& r = record.build(d, false);
    EXPECT_EQ(r.recenterToggle, 0);
    EXPECT_FLOAT_EQ(r.leftRotation.x, 0.5f) << "hand rotations kept without the reset";

    record.requestRecenter();
    // The second argument asks for the hand rotations to be set to identity, but it works only in
    // a build that also has a recenter waiting. The input is the same each time, so the last
    // build, with no request left, shows the tracked 0.5 again.
    const ZmqKeloData& reset = record.build(d, true);
    EXPECT_EQ(reset.recenterToggle, 1);
    EXPECT_EQ(reset.leftRotation.x, 0.0f);
    EXPECT_EQ(reset.leftRotation.w, 1.0f);
    EXPECT_EQ(reset.rightRotation.z, 0.0f);
    EXPECT_EQ(reset.rightRotation.w, 1.0f);
    EXPECT_FLOAT_EQ(record.build(d, true).leftRotation.x, 0.5f) << "only a publication with a recenter resets";
}

// Presses of one hand are ORed together until a build carries them out: 0x10 and 0x02 give 0x12.
// Device 1 is the left hand and 2 the right. The input record is all zeros, so the masks can only
// come from addDoublePress().
TEST(PublishedRecord, DoublePressesShowInExactlyOnePublication) {
    PublishedRecord record;
    const KeloData d{};
    record.addDoublePress(1, 0x10);
    record.addDoublePress(1, 0x02);
    record.addDoublePress(2, 0x100);  // above 0x80: no place in the record
    const ZmqKeloData& first = record.build(d, false);
    EXPECT_EQ(first.leftDoublePress, 0x12);
    EXPECT_EQ(first.rightDoublePress, 0);
    EXPECT_EQ(record.build(d, false).leftDoublePress, 0);
}

// Unlike recenters and double presses, which a single build uses up, the client flag and the
// ceiling mode stay in every record until a call changes them. Setting the client flag touches
// byte 1 of clientFlags and leaves byte 0 at zero.
TEST(PublishedRecord, ClientStateOutlivesPublications) {
    PublishedRecord record;
    const KeloData d{};
    record.setClientFlag();
    for (int i = 0; i < 3; ++i) {
        const ZmqKeloData& r = record.build(d, false);
        EXPECT_EQ(r.clientFlags[0], 0);
        EXPECT_EQ(r.clientFlags[1], 1);
    }
    record.clearClientFlags();
    EXPECT_EQ(record.build(d, false).clientFlags[1], 0);

    record.setCeilingMode(1);
    EXPECT_EQ(record.build(d, false).ceilingMode, 1);
    // The second build without a new call shows that the mode is kept and not spent by the first;
    // only setCeilingMode(0) takes it back.
    EXPECT_EQ(record.build(d, false).ceilingMode, 1);
    record.setCeilingMode(0);
    EXPECT_EQ(record.build(d, false).ceilingMode, 0);
}

}  // namespace kelo::test
