/*
 * Turns one bridge record into a head or hand update, picked by the device id at byte 8, and
 * applies it to the tracking state. An id that matches no device applies nothing, yet the record
 * still advances the counter and runs the state's closing step.
 */
#include "decode/bridge_record_decoder.h"

#include <algorithm>
#include <cstring>

#include "base/logging.h"
#include "decode/tracking_state.h"
#include "wire/frame_fields.h"

namespace kelo {
namespace {
using frame::f32;
using frame::u32;

KELOVR::KVector3 vec(const uint8_t* r, size_t k) { return {f32(r, k), f32(r, k + 4), f32(r, k + 8)}; }

// The record's battery float as the record's integer: converting a value the
// integer cannot hold (or NaN) would be undefined, so it is pinned to the range.
uint32_t batteryLevel(float value) {
    constexpr float kLargest = 4294967040.0f;  // the largest float below 2^32
    // Negated so that NaN, which fails every ordered comparison, also gives 0; 87.6 gives 87.
    if (!(value > 0.0f)) return 0;
    return value >= kLargest ? uint32_t(kLargest) : uint32_t(value);
}

template <typename Device>
void motion(Device& d, const uint8_t* r) {
    d.position = vec(r, 24);
    // The record stores w first, at byte 36, while the quaternion is filled in x, y, z, w order.
    d.rotation = {f32(r, 40), f32(r, 44), f32(r, 48), f32(r, 36)};
    d.velocity = vec(r, 76);
    d.angularVelocity = vec(r, 88);
    d.statusFlag = 0;
    std::memset(d.reserved, 0, sizeof d.reserved);
}
}  // namespace

void BridgeRecordDecoder::DevodeData55(TrackingState& state, const uint8_t* record, size_t length) {
    std::array<uint8_t, kRecordSize> r{};
    // A longer record is cut at 172 bytes; the last field read below ends at byte 140.
    std::memcpy(r.data(), record, std::min(length, kRecordSize));
    const uint32_t device = u32(r.data(), 8);
    const KeloData& working = state.workingRecord();
    if (device == kHead) {
        // Starting from the working head keeps the fields that the record does not set.
        HeadRecordUpdate update{working.head};
        HeadData& head = update.head;
        motion(head, r.data());
        head.originPosition = {0.0f, 0.0f, 0.0f};
        head.rawAcceleration = {0.0f, 0.0f, 0.0f};
        // Logs the first head record, then the 1001st and so on.
        if (m_HeadRecords++ % kHeadLogEvery == 0) {
            KLOG_INFO("kelo_device head rotation:[x:{},y:{},z:{},w:{}],time:{}", head.rotation.x, head.rotation.y,
                      head.rotation.z, head.rotation.w, state.frameMs());
        }
        state.apply(update);
    } else if (device == kLeftHand || device == kRightHand) {
        const int hand = device == kLeftHand ? 1 : 2;
        HandRecordUpdate update{hand, hand == 1 ? working.leftHand : working.rightHand};
        ControllerData& c = update.data;
        motion(c, r.data());
        c.battery = batteryLevel(f32(r.data(), 12));
        c.buttons = u32(r.data(), 100);
        c.touched = u32(r.data(), 108);
        c.touchpadX = f32(r.data(), 124);
        c.touchpadY = f32(r.data(), 128);
        c.auxValue = f32(r.data(), 136);
        // The counter also steps on head records, so a hand's sequence can skip values; it wraps
        // from 255 to 0.
        c.sequence = m_Counter;
        state.apply(update);
    }
    ++m_Counter;
    state.AffterDecodeData69();
}

}  // namespace kelo
