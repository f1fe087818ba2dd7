/*
 * Packs poses, controls and replies into fixed 64-byte frames and predicts what a decoder will
 * read back from them. Physical values are divided by a field scale, rounded and clamped into
 * 16-bit or 8-bit counts, with the depth axis turned round on the way. Head and controller frames
 * share one pose block, then add their own fields and are sealed last; enciphering is a separate
 * step after that. The expected values run through the same rounding functions, so truth and frame
 * agree to the last count. The bridge record at the end stands apart: it carries plain floats,
 * without rounding or sealing.
 */
#include "sim/frame_encoder.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "wire/crc8.h"
#include "wire/frame_fields.h"

namespace kelo::sim {
namespace {
using KELOVR::KQuaternion;
using KELOVR::KVector3;

// Offsets of the 0x69 frame.
constexpr size_t kOffVersion = wire::kVersionByte;
constexpr size_t kOffDevice = wire::kDeviceByte;
constexpr size_t kOffSequence = 4;
constexpr size_t kOffStatus = 5;
// In a position the depth sits between x and height, and it is the one unsigned field of the
// three.
constexpr size_t kOffPositionX = 6;
constexpr size_t kOffDistance = 8;
constexpr size_t kOffPositionY = 10;
// The quaternion is stored as w, x, z, y, so the last two are in the other order than in the base
// station's quaternion below.
constexpr size_t kOffQuatW = 12;
constexpr size_t kOffQuatX = 14;  // negated
constexpr size_t kOffQuatZ = 16;  // negated
constexpr size_t kOffQuatY = 18;  // negated
constexpr size_t kOffVelocity = 20;  // x, z negated, y
constexpr size_t kOffAngular = 26;   // x, z negated, y
// Head after the pose block.
constexpr size_t kOffOriginX = 33;
constexpr size_t kOffOriginDistance = 35;
constexpr size_t kOffOriginY = 37;
constexpr size_t kOffBaseBattery = 39;
constexpr size_t kOffHeadCeiling = 40;
constexpr size_t kOffBaseQuat = 41;  // w, x, y, z
// Controller after the pose block.
constexpr size_t kOffButtons = 32;
// These bytes overlap the head's origin fields; the device byte tells which layout applies.
constexpr size_t kOffTouchX = 33;
constexpr size_t kOffTouchY = 34;
constexpr size_t kOffBattery = 35;
constexpr size_t kOffHandCeiling = 36;
// Replies.
constexpr uint8_t kReplyMark = wire::kReplyClass;
constexpr uint8_t kReplySetting = wire::kSettingResultSubKind;
constexpr uint8_t kReplyVersion = wire::kVersionReplySubKind;
constexpr size_t kOffReplyResult = wire::kSettingResultByte;
constexpr size_t kOffReplyType = wire::kSettingTypeByte;
constexpr size_t kOffReplyTarget = wire::kVersionTargetByte;
constexpr size_t kOffReplyVersion = wire::kProVersionByte;

void putLe16(Frame& frame, size_t offset, uint16_t value) { frame::putU16(frame.data(), offset, value); }
void putI16(Frame& frame, size_t offset, int16_t value) { frame::putI16(frame.data(), offset, value); }

// Rounds half away from zero and clamps before the cast, since converting NaN or a value out of
// range to an integer is undefined. At scale 0.0001, 0.5 gives 5000, while 4.0 gives 40000 and is
// held at 32767 for a signed field.
long saturatedRound(float value, float scale, long low, long high) {
    double scaled = std::round(double(value) / double(scale));
    if (!(scaled >= double(low))) return low;  // NaN lands low
    if (scaled > double(high)) return high;
    return long(scaled);
}

// Multiplies in single precision, as the decoder does; a double here could differ in the last bit
// and break exact comparisons.
float dequantise(int32_t raw, float scale) { return float(raw) * scale; }

// Depth first, then height: the device's order for every vector of the block.
void putMotion(Frame& frame, size_t offset, const KVector3& v, float scale) {
    putI16(frame, offset, quantiseSigned(v.x, scale));
    putI16(frame, offset + 2, quantiseSigned(-v.z, scale));
    putI16(frame, offset + 4, quantiseSigned(v.y, scale));
}

// The unsigned distance reaches 6.5535 m in front of the base station, while x and y end near
// 3.2767 m either way. A point with positive z is stored as distance 0.
void putPosition(Frame& frame, size_t xOffset, size_t distanceOffset, size_t yOffset, const KVector3& p) {
    putI16(frame, xOffset, quantiseSigned(p.x, kPositionScale));
    putLe16(frame, distanceOffset, quantiseDistance(-p.z, kPositionScale));
    putI16(frame, yOffset, quantiseSigned(p.y, kPositionScale));
}

// Fills the part common to head and controllers. The frame is not sealed yet: the caller must add
// its own fields first, and bytes nobody sets stay zero.
Frame currentFrame(Device device, const FrameHeader& header, const Pose& pose) {
    Frame frame{};
    frame[0] = kKindCurrent;
    frame[kOffVersion] = header.version;
    frame[kOffDevice] = uint8_t(device);
    frame[kOffSequence] = header.sequence;
    frame[kOffStatus] = header.status;
    putPosition(frame, kOffPositionX, kOffDistance, kOffPositionY, pose.position);
    putI16(frame, kOffQuatW, quantiseSigned(pose.rotation.w, kQuaternionScale));
    putI16(frame, kOffQuatX, quantiseSigned(-pose.rotation.x, kQuaternionScale));
    putI16(frame, kOffQuatZ, quantiseSigned(-pose.rotation.z, kQuaternionScale));
    putI16(frame, kOffQuatY, quantiseSigned(-pose.rotation.y, kQuaternionScale));
    putMotion(frame, kOffVelocity, pose.velocity, kVelocityScale);
    putMotion(frame, kOffAngular, pose.angularVelocity, kAngularScale);
    return frame;
}

// This scale is counts per unit, not units per count, so its reciprocal is passed. The symmetric
// limits make -1 and 1 land on -32767 and 32767.
int16_t quantiseBaseComponent(float value) {
    return int16_t(saturatedRound(value, 1.0f / kBaseQuaternionScale, -32767, 32767));
}

// Returns x, y, z although the frame holds the depth second. The count is widened before it is
// negated because -32768 has no 16-bit opposite: a depth speed of 40 m/s saturates there and reads
// back as 32.768.
KVector3 expectedMotion(const KVector3& v, float scale) {
    // The depth is negated as an integer before it is scaled.
    return {dequantise(quantiseSigned(v.x, scale), scale), dequantise(quantiseSigned(v.y, scale), scale),
            dequantise(-int32_t(quantiseSigned(-v.z, scale)), scale)};
}
}  // namespace

int16_t quantiseSigned(float value, float scale) {
    return int16_t(saturatedRound(value, scale, std::numeric_limits<int16_t>::min(),
                                  std::numeric_limits<int16_t>::max()));
}

// The caller passes -z, not z: for z = -2 m it passes 2, which gives 20000 at the position scale.
uint16_t quantiseDistance(float negatedZ, float scale) {
    return uint16_t(saturatedRound(negatedZ, scale, 0, std::numeric_limits<uint16_t>::max()));
}

// A touched pad stays within 0 to 254, so it can't be mistaken for the no-touch value 255. Full
// deflection, 1.0, would be 256 and is held at 254.
uint8_t quantiseTouchpad(bool touching, float value) {
    if (!touching) return kTouchpadNoTouch;
    return uint8_t(kTouchpadCentre + saturatedRound(value, kTouchpadScale, -kTouchpadCentre,
                                                    kTouchpadMax - kTouchpadCentre));
}

Frame encodeHeadFrame(const HeadFields& fields) {
    Frame frame = currentFrame(Device::Head, fields.header, fields.pose);
    putPosition(frame, kOffOriginX, kOffOriginDistance, kOffOriginY, fields.origin);
    frame[kOffBaseBattery] = fields.baseBattery;
    frame[kOffHeadCeiling] = fields.ceiling ? 1 : 0;
    // Unlike the head's own rotation, this one is written without negating any component.
    const KQuaternion& q = fields.baseRotation;
    putI16(frame, kOffBaseQuat, quantiseBaseComponent(q.w));
    putI16(frame, kOffBaseQuat + 2, quantiseBaseComponent(q.x));
    putI16(frame, kOffBaseQuat + 4, quantiseBaseComponent(q.y));
    putI16(frame, kOffBaseQuat + 6, quantiseBaseComponent(q.z));
    // Must come after the last field is written, because the CRC covers the content.
    sealFrame(frame.data());
    return frame;
}

Frame encodeControllerFrame(Device hand, const ControllerFields& fields) {
    Frame frame = currentFrame(hand, fields.header, fields.pose);
    // The touch bit is forced to match the touching flag. Buttons 0xE1 are masked to 0x21, which
    // stays 0x21 when touched and becomes 0x01 when not.
    uint8_t buttons = fields.buttons & kButtonMask;
    buttons = fields.touching ? (buttons | kButtonTouch) : (buttons & ~kButtonTouch);
    frame[kOffButtons] = buttons;
    frame[kOffTouchX] = quantiseTouchpad(fields.touching, fields.touchpadX);
    frame[kOffTouchY] = quantiseTouchpad(fields.touching, fields.touchpadY);
    frame[kOffBattery] = fields.battery;
    frame[kOffHandCeiling] = fields.ceiling ? 1 : 0;
    sealFrame(frame.data());
    return frame;
}

void encipherCurrentFrame(Frame& frame, const xxtea::Key& key) {
    // Kind and version lie before the start and stay readable. Sealing after this call would
    // compute the CRC over enciphered bytes.
    xxtea::encipherFrame(frame.data() + kOffDevice, key);
}

Frame settingResultFrame(uint8_t cmdType, bool succeeded) {
    // Replies in this form go out plain and without a CRC.
    Frame frame{};
    frame[0] = kKindCmdReply;
    frame[1] = kReplyMark;
    frame[2] = kReplySetting;
    frame[kOffReplyResult] = succeeded ? 1 : 0;
    frame[kOffReplyType] = cmdType;
    return frame;
}

Frame proVersionReplyFrame(uint8_t versionTarget, uint8_t a, uint8_t b, uint8_t c) {
    Frame frame{};
    frame[0] = kKindCmdReply;
    frame[1] = kReplyMark;
    frame[2] = kReplyVersion;
    frame[kOffReplyTarget] = versionTarget;
    frame[kOffReplyVersion] = a;
    frame[kOffReplyVersion + 1] = b;
    frame[kOffReplyVersion + 2] = c;
    return frame;
}

Frame firstGenVersionReplyFrame(const std::array<FirstGenTriple, 4>& triples, const xxtea::Key& key) {
    Frame frame{};
    frame[0] = wire::kFirstGenReply;
    frame[wire::kReplyClassByte] = kReplyMark;
    frame[wire::kReplySubKindByte] = wire::kFirstGenReplySubKind;
    frame[wire::kFirstGenReplyFlagByte] = wire::kFirstGenReplyHasVersions;
    // The position in the array alone tells which device a triple belongs to, so the caller's
    // order matters.
    for (size_t i = 0; i < triples.size(); ++i) {
        uint8_t* t = frame.data() + wire::kFirstGenTriplesByte + i * wire::kFirstGenTripleSize;
        t[0] = triples[i].mark;
        t[1] = triples[i].first;
        t[2] = triples[i].second;
    }
    // Enciphered only after all triples are in place; the kind in byte 0 stays plain.
    xxtea::encipherFrame(frame.data() + wire::kFirstGenReplyCipherStart, key);
    return frame;
}

Frame noticeFrame(uint8_t kind) {
    Frame frame{};
    frame[0] = kind;
    if (kind == kKindNoticeC5) sealFrame(frame.data());
    return frame;
}

// The initialiser sets the kind in byte 0 and leaves the other 63 bytes zero.
Frame devicesGoneFrame() { return Frame{kKindDevicesGone}; }
Frame devicesPresentFrame() { return Frame{kKindDevicesPresent}; }

// Uses the same rounding and limits as putPosition(). A z of -1.23456 becomes 12346 counts and
// reads back as about -1.2346, and a positive z reads back as zero.
KVector3 expectedPosition(const KVector3& p) {
    return {dequantise(quantiseSigned(p.x, kPositionScale), kPositionScale),
            dequantise(quantiseSigned(p.y, kPositionScale), kPositionScale),
            -dequantise(quantiseDistance(-p.z, kPositionScale), kPositionScale)};
}

Pose expectedPose(const Pose& pose) {
    Pose out;
    out.position = expectedPosition(pose.position);
    const KQuaternion& q = pose.rotation;
    // Each component is negated before rounding and again afterwards, following the path through
    // the frame. The constructor takes x, y, z, w, not the frame's order.
    out.rotation = KQuaternion(-dequantise(quantiseSigned(-q.x, kQuaternionScale), kQuaternionScale),
                               -dequantise(quantiseSigned(-q.y, kQuaternionScale), kQuaternionScale),
                               -dequantise(quantiseSigned(-q.z, kQuaternionScale), kQuaternionScale),
                               dequantise(quantiseSigned(q.w, kQuaternionScale), kQuaternionScale));
    // Rounding changes the length slightly, and the input need not have unit length either, so the
    // result is normalised after scaling.
    out.rotation.normalize();
    out.velocity = expectedMotion(pose.velocity, kVelocityScale);
    out.angularVelocity = expectedMotion(pose.angularVelocity, kAngularScale);
    return out;
}

// Raw 254 gives 126 / 128 = 0.984375, the largest value that can come back, and the no-touch value
// 255 reads as 0.
float expectedTouchpad(uint8_t raw) {
    return raw < kTouchpadNoTouch ? dequantise(int32_t(raw) - kTouchpadCentre, kTouchpadScale) : 0.0f;
}

}  // namespace kelo::sim

namespace kelo::sim {

BridgeRecord encodeBridgeRecord(uint32_t device, const Pose& pose, const ControllerFields& controller,
                                float auxValue) {
    using frame::putF32;
    using frame::putU32;
    // Offsets not written below stay zero.
    BridgeRecord r{};
    uint8_t* b = r.data();
    b[0] = kKindBridgeRecord;
    putU32(b, 8, device);
    putF32(b, 12, float(controller.battery));
    putF32(b, 24, pose.position.x);
    putF32(b, 28, pose.position.y);
    putF32(b, 32, pose.position.z);
    // The components keep their signs here, and positions and motion run x, y, z, unlike the 0x69
    // frame with its turned depth.
    putF32(b, 36, pose.rotation.w);
    putF32(b, 40, pose.rotation.x);
    putF32(b, 44, pose.rotation.y);
    putF32(b, 48, pose.rotation.z);
    // Velocity fills bytes 76 to 87 and the angular rate 88 to 99, one component of each per pass.
    for (int i = 0; i < 3; ++i) {
        const float* v = &pose.velocity.x;
        const float* w = &pose.angularVelocity.x;
        putF32(b, 76 + 4 * size_t(i), v[i]);
        putF32(b, 88 + 4 * size_t(i), w[i]);
    }
    // Buttons are passed on unmasked with the touch bit added; the word at 108 repeats the touch
    // as 1 or 0.
    putU32(b, 100, uint32_t(controller.buttons) | (controller.touching ? kButtonTouch : 0));
    putU32(b, 108, controller.touching ? 1 : 0);
    putF32(b, 124, controller.touchpadX);
    putF32(b, 128, controller.touchpadY);
    putF32(b, 136, auxValue);
    return r;
}

}  // namespace kelo::sim
