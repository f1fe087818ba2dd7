#include "publish/published_record.h"

#include <cstddef>
#include <cstring>

#include "base/logging.h"
#include "base/packed_record_access.h"

namespace kelo {
namespace {
constexpr uint8_t kLowByte = 0xFF;
constexpr size_t kClientFlagByte = 1;  // record byte 174

// Where the tracking record's bytes and the published record's agree, a
// stretch of fields is copied whole: a few vector moves in place of a load
// and a store per field, and fewer stores for the publication's locked
// instructions to wait for. Both records are byte-packed with the same
// float and integer encodings; the layouts are checked below.
struct HandPlaces {
    size_t pose;    // position, rotation
    size_t inputs;  // buttons, touched, touchpad x and y
    size_t battery;
    size_t status;
    size_t motion;  // velocity, angular velocity
};
constexpr HandPlaces kLeftPlaces{offsetof(ZmqKeloData, leftPosition), offsetof(ZmqKeloData, leftButtons),
                                 offsetof(ZmqKeloData, leftBattery), offsetof(ZmqKeloData, leftStatus),
                                 offsetof(ZmqKeloData, leftVelocity)};
constexpr HandPlaces kRightPlaces{offsetof(ZmqKeloData, rightPosition), offsetof(ZmqKeloData, rightButtons),
                                  offsetof(ZmqKeloData, rightBattery), offsetof(ZmqKeloData, rightStatus),
                                  offsetof(ZmqKeloData, rightVelocity)};

constexpr size_t kPoseBytes = sizeof(ZmqVector3) + sizeof(ZmqQuaternion);
constexpr size_t kInputBytes = 4 * sizeof(uint32_t);
constexpr size_t kMotionBytes = 2 * sizeof(ZmqVector3);

static_assert(sizeof(KELOVR::KVector3) == sizeof(ZmqVector3) && sizeof(KELOVR::KQuaternion) == sizeof(ZmqQuaternion));
static_assert(offsetof(ControllerData, rotation) == offsetof(ControllerData, position) + sizeof(ZmqVector3) &&
              offsetof(ControllerData, velocity) == offsetof(ControllerData, position) + kPoseBytes);
static_assert(offsetof(ControllerData, touched) == offsetof(ControllerData, buttons) + 4 &&
              offsetof(ControllerData, touchpadX) == offsetof(ControllerData, buttons) + 8 &&
              offsetof(ControllerData, touchpadY) == offsetof(ControllerData, buttons) + 12);
static_assert(offsetof(ControllerData, angularVelocity) == offsetof(ControllerData, velocity) + sizeof(ZmqVector3) &&
              offsetof(HeadData, angularVelocity) == offsetof(HeadData, velocity) + sizeof(ZmqVector3));
constexpr bool placesAgree(const HandPlaces& p, size_t rotation, size_t touched, size_t touchpad, size_t angular) {
    return rotation == p.pose + sizeof(ZmqVector3) && touched == p.inputs + 4 && touchpad == p.inputs + 8 &&
           angular == p.motion + sizeof(ZmqVector3);
}
static_assert(placesAgree(kLeftPlaces, offsetof(ZmqKeloData, leftRotation), offsetof(ZmqKeloData, leftTouched),
                          offsetof(ZmqKeloData, leftTouchpad), offsetof(ZmqKeloData, leftAngularVelocity)));
static_assert(placesAgree(kRightPlaces, offsetof(ZmqKeloData, rightRotation), offsetof(ZmqKeloData, rightTouched),
                          offsetof(ZmqKeloData, rightTouchpad), offsetof(ZmqKeloData, rightAngularVelocity)));

// Bytes of from at fromPlace onto the record at place. By offsets: a
// reference to a packed member would be bound to a copy of that member alone.
template <size_t Bytes, typename From>
void copyStretch(ZmqKeloData& record, size_t place, const From& from, size_t fromPlace) {
    std::memcpy(reinterpret_cast<uint8_t*>(&record) + place, reinterpret_cast<const uint8_t*>(&from) + fromPlace,
                Bytes);
}

void copyHand(ZmqKeloData& record, const HandPlaces& places, const ControllerData& hand) {
    copyStretch<kPoseBytes>(record, places.pose, hand, offsetof(ControllerData, position));
    copyStretch<kInputBytes>(record, places.inputs, hand, offsetof(ControllerData, buttons));
    copyStretch<sizeof(uint32_t)>(record, places.battery, hand, offsetof(ControllerData, battery));
    copyStretch<sizeof(uint32_t)>(record, places.status, hand, offsetof(ControllerData, statusFlag));
    copyStretch<kMotionBytes>(record, places.motion, hand, offsetof(ControllerData, velocity));
}

ZmqVector3 cross(const ZmqVector3& a, const ZmqVector3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// What a client set since the last publication, cleared. Nearly always
// nothing: the plain load spares the frame an exchange, which on most
// processors waits for every store before it (the record's fields).
template <typename Value>
Value takeSet(std::atomic<Value>& flag) {
    if (flag.load(std::memory_order_relaxed) == Value{}) return Value{};
    return flag.exchange(Value{}, std::memory_order_relaxed);
}

}  // namespace

ZmqVector3 headCenterOf(const ZmqVector3& p, const ZmqQuaternion& q, const ZmqVector3& c) {
    const ZmqVector3 u{q.x, q.y, q.z};
    const ZmqVector3 t = cross(u, c);
    const ZmqVector3 ut = cross(u, t);
    const ZmqVector3 r{c.x + 2.0f * q.w * t.x + 2.0f * ut.x, c.y + 2.0f * q.w * t.y + 2.0f * ut.y,
                       c.z + 2.0f * q.w * t.z + 2.0f * ut.z};
    return {p.x - r.x, p.y - r.y, p.z - r.z};
}

void PublishedRecord::addDoublePress(int hand, uint32_t bits) {
    std::atomic<uint8_t>& mask = hand == 1 ? m_LeftDoublePress : m_RightDoublePress;
    mask.fetch_or(uint8_t(bits & kLowByte), std::memory_order_relaxed);
}

void PublishedRecord::setHmdCenter(const ZmqVector3& offset) {
    std::lock_guard<std::mutex> lock(m_CenterMutex);
    m_HmdCenter = offset;
    m_CenterChanges.fetch_add(1, std::memory_order_release);
}

ZmqVector3 PublishedRecord::hmdCenter() const {
    std::lock_guard<std::mutex> lock(m_CenterMutex);
    return m_HmdCenter;
}

// A change after the count was read is taken now and seen again next frame.
const ZmqVector3& PublishedRecord::frameHmdCenter() {
    const uint32_t changes = m_CenterChanges.load(std::memory_order_acquire);
    if (changes != m_SeenCenterChanges) {
        m_SeenCenterChanges = changes;
        m_FrameHmdCenter = hmdCenter();
    }
    return m_FrameHmdCenter;
}

// The aux values are copied with every other field, so the region copy and
// the PUB message of one publication are the same record.
KELO_PACKED_RECORD_ACCESS const ZmqKeloData& PublishedRecord::build(const KeloData& data, bool resetHandRotations) {
    ZmqKeloData& r = m_Record;
    const ControllerData& left = data.leftHand;
    const ControllerData& right = data.rightHand;
    r.leftValid = 1;
    copyHand(r, kLeftPlaces, left);
    r.rightValid = 1;
    copyHand(r, kRightPlaces, right);
    r.headValid = 1;
    const HeadData& head = data.head;
    copyStretch<sizeof(ZmqVector3)>(r, offsetof(ZmqKeloData, headPosition), head, offsetof(HeadData, position));
    copyStretch<sizeof(ZmqVector3)>(r, offsetof(ZmqKeloData, headOrigin), head, offsetof(HeadData, originPosition));
    r.reserved140 = 0;
    copyStretch<sizeof(ZmqQuaternion)>(r, offsetof(ZmqKeloData, headRotation), head, offsetof(HeadData, rotation));
    r.headStatus = head.statusFlag;
    r.baseValid = 1;
    r.baseBattery = data.baseStation.battery;
    r.leftAux = left.auxValue;
    r.rightAux = right.auxValue;
    copyStretch<kMotionBytes>(r, offsetof(ZmqKeloData, headVelocity), head, offsetof(HeadData, velocity));
    r.leftSequence = left.sequence;
    r.rightSequence = right.sequence;

    r.clientFlags[0] = 0;
    r.clientFlags[kClientFlagByte] = m_ClientFlag.load(std::memory_order_relaxed);
    r.ceilingMode = m_CeilingMode.load(std::memory_order_relaxed);
    r.leftDoublePress = takeSet(m_LeftDoublePress);
    r.rightDoublePress = takeSet(m_RightDoublePress);

    logButtonChanges();
    r.headCenter = headCenterOf(r.headPosition, r.headRotation, frameHmdCenter());
    if (takeSet(m_RecenterPending)) {
        if (resetHandRotations) r.leftRotation = r.rightRotation = ZmqQuaternion{0.0f, 0.0f, 0.0f, 1.0f};
        r.recenterToggle = r.recenterToggle == 0 ? 1 : 0;
    }
    return r;
}

void PublishedRecord::logButtonChanges() {
    if (m_Record.leftButtons != m_PreviousLeftButtons) {
        KLOG_INFO("Left Button change from: {} to {}", m_PreviousLeftButtons, m_Record.leftButtons);
        m_PreviousLeftButtons = m_Record.leftButtons;
    }
    if (m_Record.rightButtons != m_PreviousRightButtons) {
        KLOG_INFO("Right Button change from: {} to {}", m_PreviousRightButtons, m_Record.rightButtons);
        m_PreviousRightButtons = m_Record.rightButtons;
    }
}

}  // namespace kelo
