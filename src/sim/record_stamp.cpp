#include "sim/record_stamp.h"

#include <cmath>

#include "base/packed_record_access.h"

namespace kelo::sim {
namespace {
using KELOVR::KQuaternion;
using KELOVR::KVector3;

// The stamp's field number k as 16 bits that differ widely from stamp to
// stamp, so that no two stamps a tear could mix share a field (splitmix64).
uint16_t mixed(uint16_t stamp, unsigned k) {
    uint64_t z = (uint64_t(stamp) << 8 | k) + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return uint16_t(z ^ (z >> 31));
}

// A count the encoder writes as it is or negated: -32768 has no negation.
int16_t count(uint16_t stamp, unsigned k) {
    const int16_t value = int16_t(mixed(stamp, k));
    return value == INT16_MIN ? int16_t(INT16_MIN + 1) : value;
}

// Counts within +-range.
int16_t within(uint16_t stamp, unsigned k, int range) {
    return int16_t(int(mixed(stamp, k) % unsigned(2 * range + 1)) - range);
}

// Field numbers of mixed().
enum : unsigned {
    kFieldX = 1, kFieldHeight, kFieldDistance, kFieldQuatW, kFieldQuatX, kFieldQuatY, kFieldQuatZ,
    kFieldVelocity,  // three
    kFieldAngularY = kFieldVelocity + 3, kFieldAngularZ, kFieldButtons, kFieldTouchX, kFieldTouchY,
    kFieldBattery,
};
constexpr int kQuaternionRange = 5000;  // counts: far from zero length, any direction
constexpr int kHeightRange = 20000;
constexpr uint8_t kStampedButtons = 0x1F;  // the six frame bits but the touch bit
constexpr unsigned kTouchpadCounts = 255;   // 0 .. 254 while touched
constexpr unsigned kBatteryLevels = 100;    // 1 .. 100: 0 would mean no controller
// The stamp travels as the angular rate's x count; a value far outside the
// counts' range is no stamp at all.
constexpr float kLargestRate = 40.0f;

float scaled(int value, float scale) { return float(value) * scale; }

Pose stampedPose(uint16_t stamp) {
    Pose pose;
    pose.position = {scaled(count(stamp, kFieldX), kPositionScale),
                     scaled(within(stamp, kFieldHeight, kHeightRange), kPositionScale),
                     -scaled(mixed(stamp, kFieldDistance), kPositionScale)};
    pose.rotation = KQuaternion(scaled(within(stamp, kFieldQuatX, kQuaternionRange), kQuaternionScale),
                                scaled(within(stamp, kFieldQuatY, kQuaternionRange), kQuaternionScale),
                                scaled(within(stamp, kFieldQuatZ, kQuaternionRange), kQuaternionScale),
                                scaled(kQuaternionRange + 1 + int(mixed(stamp, kFieldQuatW) % kQuaternionRange),
                                       kQuaternionScale));
    pose.velocity = {scaled(count(stamp, kFieldVelocity), kVelocityScale),
                     scaled(count(stamp, kFieldVelocity + 1), kVelocityScale),
                     scaled(count(stamp, kFieldVelocity + 2), kVelocityScale)};
    pose.angularVelocity = {scaled(int16_t(stamp), kAngularScale), scaled(count(stamp, kFieldAngularY), kAngularScale),
                            scaled(count(stamp, kFieldAngularZ), kAngularScale)};
    return pose;
}

bool same(const KVector3& a, const KVector3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
bool same(const KQuaternion& a, const KQuaternion& b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }

// Heights are lowered by the origin the client may move: not compared.
template <typename Device>
KELO_PACKED_RECORD_ACCESS bool poseOf(const Device& d, const Pose& want) {
    return d.position.x == want.position.x && d.position.z == want.position.z && same(d.rotation, want.rotation) &&
           same(d.velocity, want.velocity) && same(d.angularVelocity, want.angularVelocity);
}

// A fresh or reset record has the unit rotation; a copy nobody has written
// yet (a new named region) is all zeros.
template <typename Device>
KELO_PACKED_RECORD_ACCESS bool unwrittenPose(const Device& d) {
    const KVector3 zero;
    const bool rotation = same(d.rotation, KQuaternion()) || same(d.rotation, KQuaternion(0.0f, 0.0f, 0.0f, 0.0f));
    return d.position.x == 0.0f && d.position.z == 0.0f && rotation && same(d.velocity, zero) &&
           same(d.angularVelocity, zero);
}

template <typename Device>
bool stampOf(const Device& d, uint16_t& stamp) {
    const float rate = d.angularVelocity.x;
    if (!(std::fabs(rate) < kLargestRate)) return false;
    stamp = uint16_t(int16_t(std::lround(double(rate) / double(kAngularScale))));
    return true;
}
}  // namespace

HeadFields stampedHead(HeadFields fields, uint16_t stamp) {
    fields.pose = stampedPose(stamp);
    return fields;
}

ControllerFields stampedController(ControllerFields fields, uint16_t stamp) {
    fields.header.sequence = uint8_t(stamp);
    fields.pose = stampedPose(stamp);
    fields.buttons = uint8_t(mixed(stamp, kFieldButtons)) & kStampedButtons;
    fields.touching = (mixed(stamp, kFieldButtons) >> 8 & 1u) != 0;
    auto pad = [&](unsigned k) {
        return scaled(int(mixed(stamp, k) % kTouchpadCounts) - kTouchpadCentre, kTouchpadScale);
    };
    fields.touchpadX = pad(kFieldTouchX);
    fields.touchpadY = pad(kFieldTouchY);
    fields.battery = uint8_t(1 + mixed(stamp, kFieldBattery) % kBatteryLevels);
    return fields;
}

StampCheck checkStamp(const HeadData& head) {
    if (unwrittenPose(head)) return StampCheck::Unwritten;
    uint16_t stamp = 0;
    if (!stampOf(head, stamp)) return StampCheck::Torn;
    return poseOf(head, expectedPose(stampedPose(stamp))) ? StampCheck::Intact : StampCheck::Torn;
}

StampCheck checkStamp(const ControllerData& hand) {
    if (unwrittenPose(hand) && hand.buttons == 0 && hand.touched == 0 && hand.sequence == 0)
        return StampCheck::Unwritten;
    uint16_t stamp = 0;
    if (!stampOf(hand, stamp)) return StampCheck::Torn;
    const ControllerFields f = stampedController({}, stamp);
    const uint32_t buttons = (f.buttons & kButtonMask & ~kButtonTouch) | (f.touching ? kButtonTouch : 0);
    const bool intact = poseOf(hand, expectedPose(f.pose)) && hand.sequence == f.header.sequence &&
                        hand.buttons == buttons && hand.touched == (f.touching ? 1u : 0u) &&
                        hand.touchpadX == expectedTouchpad(quantiseTouchpad(f.touching, f.touchpadX)) &&
                        hand.touchpadY == expectedTouchpad(quantiseTouchpad(f.touching, f.touchpadY)) &&
                        (hand.battery == f.battery || hand.battery == 0);
    return intact ? StampCheck::Intact : StampCheck::Torn;
}

const char* tornPart(const KeloData& record) {
    if (checkStamp(record.head) == StampCheck::Torn) return "head";
    if (checkStamp(record.leftHand) == StampCheck::Torn) return "left hand";
    if (checkStamp(record.rightHand) == StampCheck::Torn) return "right hand";
    return nullptr;
}

}  // namespace kelo::sim
