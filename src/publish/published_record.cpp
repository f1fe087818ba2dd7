#include "publish/published_record.h"

#include "base/logging.h"
#include "base/packed_record_access.h"

namespace kelo {
namespace {
constexpr uint8_t kLowByte = 0xFF;
constexpr size_t kClientFlagByte = 1;  // record byte 174

ZmqVector3 toZmq(const KELOVR::KVector3& v) { return {v.x, v.y, v.z}; }
ZmqQuaternion toZmq(const KELOVR::KQuaternion& q) { return {q.x, q.y, q.z, q.w}; }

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
    r.leftPosition = toZmq(left.position);
    r.leftRotation = toZmq(left.rotation);
    r.leftButtons = left.buttons;
    r.leftTouched = left.touched;
    r.leftTouchpad[0] = left.touchpadX;
    r.leftTouchpad[1] = left.touchpadY;
    r.leftBattery = left.battery;
    r.leftStatus = left.statusFlag;
    r.rightValid = 1;
    r.rightPosition = toZmq(right.position);
    r.rightRotation = toZmq(right.rotation);
    r.rightButtons = right.buttons;
    r.rightTouched = right.touched;
    r.rightTouchpad[0] = right.touchpadX;
    r.rightTouchpad[1] = right.touchpadY;
    r.rightBattery = right.battery;
    r.rightStatus = right.statusFlag;
    r.headValid = 1;
    r.headPosition = toZmq(data.head.position);
    r.headOrigin = toZmq(data.head.originPosition);
    r.reserved140 = 0;
    r.headRotation = toZmq(data.head.rotation);
    r.headStatus = data.head.statusFlag;
    r.baseValid = 1;
    r.baseBattery = data.baseStation.battery;
    r.leftAux = left.auxValue;
    r.rightAux = right.auxValue;
    r.leftVelocity = toZmq(left.velocity);
    r.leftAngularVelocity = toZmq(left.angularVelocity);
    r.rightVelocity = toZmq(right.velocity);
    r.rightAngularVelocity = toZmq(right.angularVelocity);
    r.headVelocity = toZmq(data.head.velocity);
    r.headAngularVelocity = toZmq(data.head.angularVelocity);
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
