// DecodeControlV1: a version-1/4 controller frame into one hand's sub-record.
#include "base/logging.h"
#include "wire/frame_fields.h"
#include "decode/kelo_zeromq.h"
#include "decode/pose_block.h"

namespace kelo {
namespace {
constexpr size_t kVersionByte = 1;
constexpr size_t kSequence = 4;
constexpr size_t kStatus = 5;
constexpr size_t kButtons = 32;
constexpr size_t kTouchpadX = 33;
constexpr size_t kTouchpadY = 34;
constexpr size_t kBattery = 35;
constexpr size_t kHangCeiling = 36;

constexpr uint8_t kFrameButtonMask = 0x3F;
constexpr unsigned kTouchBit = 5;
constexpr uint8_t kPadNoTouch = 255;
constexpr int kPadCentre = 128;
constexpr float kPadScale = 0.0078125f;  // 1/128
constexpr int kProHeadVersion = 1;

float padAxis(uint8_t raw) { return raw < kPadNoTouch ? float(int(raw) - kPadCentre) * kPadScale : 0.0f; }
}  // namespace

void KELO_ZeroMQ::DecodeControlV1(ControllerData& hand) {
    const uint8_t* f = m_Frame.data();
    if (!m_bLoggedControlV1) {
        m_bLoggedControlV1 = true;
        KLOG_INFO("=======DecodeControlV1===========");
        KLOG_INFO("data[36]: {}, data[1]: {}, deviceversion: {}", f[kHangCeiling], f[kVersionByte], m_DeviceVersion);
    }
    hand.sequence = frame::u8(f, kSequence);
    hand.statusFlag = frame::u8(f, kStatus) & 1u;
    const PoseBlock pose = decodePoseBlock(f);
    hand.position = pose.position;
    hand.rotation = pose.rotation;
    hand.velocity = pose.velocity;
    hand.angularVelocity = pose.angularVelocity;
    const uint8_t buttons = frame::u8(f, kButtons);
    hand.buttons = buttons & kFrameButtonMask;
    hand.touchpadX = padAxis(frame::u8(f, kTouchpadX));
    hand.touchpadY = padAxis(frame::u8(f, kTouchpadY));
    hand.touched = frame::bit(buttons, kTouchBit) ? 1u : 0u;
    hand.battery = frame::u8(f, kBattery);
    hand.position.y -= m_Working.head.originPosition.y;
    if (m_DeviceVersion == kProHeadVersion && frame::u8(f, kHangCeiling) != 0) hand.position.z = -hand.position.z;
}

}  // namespace kelo
