/*
 * Decodes first-generation tracking data that arrives as two half frames. decode() deciphers the
 * arriving half into its own buffer, settles the layout class from the version bytes, then decodes
 * and publishes together with the copy of the other half it last kept. Class 1 carries raw hand
 * sensor counts that go through the shared feed; class 2 carries finished poses, which are
 * smoothed and held here. Both leave the head in the shared state, where the recenter step reads
 * it.
 */
#include "decode/split_frame_decoder.h"

#include <array>
#include <cmath>
#include <cstring>

#include "base/console_output.h"
#include "decode/first_gen_fields.h"
#include "decode/tracking_state.h"
#include "wire/crc8.h"
#include "wire/frame_cipher.h"
#include "wire/frame_fields.h"
#include "wire/xxtea.h"

namespace kelo {
namespace {
using frame::i16be;
using frame::u16be;
constexpr size_t kVersionByte = 21;
constexpr float kVelocityScale = 0.002f;            // m/s per count
constexpr float kAngularScale = 2.0f / 916.7324f;   // rad/s per count
constexpr float kMinMotion = 0.006f;
constexpr uint8_t kBridgeMajor = 2;

struct Version {
    uint8_t major, minor, patch;
};
constexpr std::array<Version, 6> kClass1{{{4, 2, 3}, {4, 2, 2}, {3, 2, 3}, {3, 2, 2}, {2, 1, 2}, {2, 1, 3}}};
constexpr std::array<Version, 4> kClass2{{{2, 1, 1}, {3, 2, 0}, {4, 2, 0}, {4, 2, 1}}};

// The third value is read unsigned, unlike the first two.
KELOVR::KVector3 position(const uint8_t* f, size_t k, bool ceiling) {
    return firstgen::pos(i16be(f, k), i16be(f, k + 2), u16be(f, k + 4), ceiling);
}
fusion::Vec3 counts(const uint8_t* f, size_t k) {
    return {float(i16be(f, k)), float(i16be(f, k + 2)), float(i16be(f, k + 4))};
}
fusion::Vec3 vec(const KELOVR::KVector3& v) { return {v.x, v.y, v.z}; }

KELOVR::KVector3 dropSmall(KELOVR::KVector3 v) {
    if (std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z) < kMinMotion) return {0.0f, 0.0f, 0.0f};
    return v;
}
KELOVR::KVector3 velocity(const uint8_t* f, size_t k) {
    return dropSmall({kVelocityScale * i16be(f, k), kVelocityScale * i16be(f, k + 2), kVelocityScale * i16be(f, k + 4)});
}
KELOVR::KVector3 angularVelocity(const uint8_t* f, size_t k) {
    return dropSmall({kAngularScale * i16be(f, k), kAngularScale * i16be(f, k + 2), -kAngularScale * i16be(f, k + 4)});
}

// Buttons, touched byte, touchpad and battery, at the first half's offsets.
void controls(ControllerData& hand, const uint8_t* f, size_t buttons) {
    hand.buttons = f[buttons];
    hand.touched = f[buttons + 1];
    hand.touchpadX = firstgen::pad(f[buttons + 2]);
    hand.touchpadY = firstgen::pad(f[buttons + 3]);
}
}  // namespace

SplitFrameDecoder::SplitFrameDecoder(FirstGenShared& shared, int64_t nowMs)
    : m_Shared(shared), m_LeftHold(nowMs), m_RightHold(nowMs), m_HeadHold(nowMs) {}

// 4.2.3 gives 1, 4.2.1 gives 2, and an unlisted version 0, which leaves decode() still looking for
// a class.
int SplitFrameDecoder::layoutClass(uint8_t major, uint8_t minor, uint8_t patch) {
    auto in = [&](const auto& list) {
        for (const Version& v : list)
            if (v.major == major && v.minor == minor && v.patch == patch) return true;
        return false;
    };
    return in(kClass1) ? 1 : in(kClass2) ? 2 : 0;
}

void SplitFrameDecoder::decode(TrackingState& state, const uint8_t* frame) {
    const bool first = frame[0] == wire::kSplitFirstHalf;
    Frame& half = first ? m_First : m_Second;
    // Deciphering works in place, so it is done on the kept copy; the caller's frame stays as
    // received.
    std::memcpy(half.data(), frame, kFrameSize);
    xxtea::decipherFrame(half.data() + wire::kFirstGenCipherStart, m_Shared.key.load());
    if (state.protocolClass() == 0) {
        consolePrintf("First Frame Data!\n");
        // The version travels in the second half, so that buffer is read whichever half arrived.
        // The frame that settles the class is not published.
        const uint8_t* v = m_Second.data() + kVersionByte;
        state.setProtocolClass(layoutClass(v[0], v[1], v[2]));
        return;
    }
    if (state.protocolClass() == 1) {
        // The first-half decoder also reads the second buffer, so both are tested; one damaged
        // half blocks publication until an intact one replaces it.
        if (!frameIntact(m_First.data()) || !frameIntact(m_Second.data())) {
            state.countCrcDrop();
            return;
        }
        m_Shared.startFilters();
        if (first) decodeFirstHalfClass1(state);
        else decodeSecondHalfClass1(state);
    } else {
        decodeClass2(state);
    }
    state.PublishVx1([&](int hand) { runRecenterStep(m_Shared, state.workingRecord(), hand); });
}

void SplitFrameDecoder::decodeFirstHalfClass1(TrackingState& state) {
    const uint8_t* a = m_First.data();
    const uint8_t* b = m_Second.data();
    const bool ceiling = state.cellingMode();
    const KeloData& working = state.workingRecord();
    // Starting from the working records keeps the fields this half does not carry.
    ControllerData left = working.leftHand, right = working.rightHand;
    controls(left, a, 18);
    left.battery = firstgen::battery(a[22]);
    left.statusFlag = a[23];
    left.sequence = a[36];
    right.battery = firstgen::battery(a[37]);
    controls(right, a, 59);

    firstgen::HandSample& ls = m_Shared.feed.current(fusion::ControllerFilters::kLeft);
    ls.sensors.position = vec(position(a, 4, ceiling));
    ls.sensors.accel = counts(a, 24);
    ls.sensors.gyro = counts(a, 30);
    ls.sequence = a[36];
    // The right hand's data is split: position comes in the first half, motion in the second. The
    // position is parked in the current sample for decodeSecondHalfClass1() to feed, and only the
    // left hand is fed here.
    firstgen::HandSample& rs = m_Shared.feed.current(fusion::ControllerFilters::kRight);
    rs.sensors.position = vec(position(a, 45, ceiling));
    rs.sensors.accel = counts(b, 2);
    rs.sensors.gyro = counts(b, 8);

    // The origin height is the working record's, since a new origin comes only with the second
    // half.
    m_Shared.feed.feed(fusion::ControllerFilters::kLeft, firstgen::FeedVariant::SplitFrame, left,
                       state.publishedRecord().leftHand, working.head.originPosition.y);
    // controls() has just rewritten both pads from raw bytes. The second half must not do this
    // again, as its right-hand pad comes from the working record already finished.
    firstgen::finishTouchpad(left);
    firstgen::finishTouchpad(right);
    state.apply(HandRecordUpdate{fusion::ControllerFilters::kLeft, left});
    state.apply(HandRecordUpdate{fusion::ControllerFilters::kRight, right});
}

void SplitFrameDecoder::decodeSecondHalfClass1(TrackingState& state) {
    const uint8_t* b = m_Second.data();
    const bool ceiling = state.cellingMode();
    const KeloData& working = state.workingRecord();
    ControllerData right = working.rightHand;
    right.statusFlag = b[1];
    right.sequence = b[14];
    firstgen::HandSample& rs = m_Shared.feed.current(fusion::ControllerFilters::kRight);
    rs.sensors.accel = counts(b, 2);
    rs.sensors.gyro = counts(b, 8);
    rs.sequence = b[14];

    HeadData head = working.head;
    head.position = position(b, 24, ceiling);
    head.originPosition = position(b, 30, ceiling);
    // May replace the origin, so it has to run before the feed and the height subtraction use it.
    state.FixHeadOriginPosition(head.originPosition);
    head.rotation = firstgen::quatBE(b, 37);
    head.statusFlag = b[45] & 1u;
    // Kept as raw counts, unlike the scaled hand rates of class 2.
    head.angularVelocity = {float(i16be(b, 57)), float(i16be(b, 59)), float(i16be(b, 61))};

    m_Shared.feed.feed(fusion::ControllerFilters::kRight, firstgen::FeedVariant::SplitFrame, right,
                       state.publishedRecord().rightHand, head.originPosition.y);
    head.position.y -= head.originPosition.y;
    m_Shared.headCopy = head;
    state.apply(HandRecordUpdate{fusion::ControllerFilters::kRight, right});
    state.apply(HeadRecordUpdate{head, true, firstgen::battery(b[56]), -head.originPosition.y});
}

void SplitFrameDecoder::decodeClass2(TrackingState& state) {
    const uint8_t* a = m_First.data();
    const uint8_t* b = m_Second.data();
    const bool ceiling = state.cellingMode();
    const KeloData& working = state.workingRecord();
    ControllerData left = working.leftHand, right = working.rightHand;
    HeadData head = working.head;

    left.position = position(a, 4, ceiling);
    left.rotation = firstgen::quatBE(a, 10);
    controls(left, a, 18);
    left.battery = firstgen::battery(a[22]);
    left.statusFlag = a[23];
    left.velocity = velocity(a, 24);
    left.angularVelocity = angularVelocity(a, 30);
    right.position = position(a, 45, ceiling);
    right.rotation = firstgen::quatBE(a, 51);
    controls(right, a, 59);
    right.battery = firstgen::battery(a[63]);
    // Right-hand status and motion come from the second half while its pose is in the first, so a
    // record may join halves of two consecutive pairs.
    right.statusFlag = b[1];
    right.velocity = velocity(b, 2);
    right.angularVelocity = angularVelocity(b, 8);

    head.position = position(b, 24, ceiling);
    head.originPosition = position(b, 30, ceiling);
    state.FixHeadOriginPosition(head.originPosition);
    head.rotation = firstgen::quatBE(b, 37);
    head.statusFlag = b[45] & 1u;
    // Major version 2 has the charge in byte 56, the others in 57: 2.1.1 reads 56, 4.2.0 reads 57.
    const uint32_t baseBattery = firstgen::battery(b[kVersionByte] == kBridgeMajor ? b[56] : b[57]);

    // Smoothing works on heights before the origin is taken off, so a changed origin is not itself
    // smoothed in.
    firstgen::smooth(m_LeftPosition, left.position);
    firstgen::smooth(m_LeftRotation, left.rotation);
    firstgen::smooth(m_RightPosition, right.position);
    firstgen::smooth(m_RightRotation, right.rotation);
    firstgen::smooth(m_HeadPosition, head.position);
    firstgen::finishTouchpad(left);
    firstgen::finishTouchpad(right);
    const float originHeight = head.originPosition.y;
    left.position.y -= originHeight;
    right.position.y -= originHeight;
    head.position.y -= originHeight;
    // The holds see origin-relative positions and share one frame time.
    const int64_t now = state.frameMs();
    m_LeftHold.apply(left.position, now);
    m_RightHold.apply(right.position, now);
    m_HeadHold.apply(head.position, now);
    m_Shared.headCopy = head;
    state.apply(HandRecordUpdate{fusion::ControllerFilters::kLeft, left});
    state.apply(HandRecordUpdate{fusion::ControllerFilters::kRight, right});
    state.apply(HeadRecordUpdate{head, true, baseBattery, -originHeight});
}

}  // namespace kelo
