// DecodeControlV1: a version-1/4 controller frame into one hand's update.
#include "base/logging.h"
#include "decode/frame69_decoder.h"
#include "wire/frame.h"
#include "wire/frame_fields.h"

namespace kelo {
namespace {
constexpr size_t kSequence = 4;
constexpr size_t kStatus = 5;
constexpr size_t kButtons = 32;
constexpr size_t kTouchpadX = 33;
constexpr size_t kTouchpadY = 34;
constexpr size_t kBattery = 35;
constexpr size_t kHangCeiling = 36;

// The mask keeps bit 5, so a touch shows in buttons as well as in touched: 0x21 gives buttons 0x21
// and touched 1.
constexpr uint8_t kFrameButtonMask = 0x3F;
constexpr unsigned kTouchBit = 5;
constexpr uint8_t kPadNoTouch = 255;
constexpr int kPadCentre = 128;
constexpr float kPadScale = 0.0078125f;  // 1/128
constexpr int kProHeadVersion = 1;

// 255 means no touch and reads as the centre, 0. Otherwise 0 gives -1.0, 128 gives 0.0 and 254
// gives 0.984375, so +1.0 is never reached.
float padAxis(uint8_t raw) { return raw < kPadNoTouch ? float(int(raw) - kPadCentre) * kPadScale : 0.0f; }
}  // namespace

// Gathers the fixed-offset bytes and the pose block into one update and applies it once, complete.
// The byte at 36 sets mirrorDepth only when the device version is 1; the log line is written for
// the first such frame of this decoder.
void Frame69Decoder::DecodeControlV1(const uint8_t* f, int hand) {
    if (!m_bLoggedControlV1) {
        m_bLoggedControlV1 = true;
        KLOG_INFO("=======DecodeControlV1===========");
        KLOG_INFO("data[36]: {}, data[1]: {}, deviceversion: {}", f[kHangCeiling], f[wire::kVersionByte],
                  m_DeviceVersion);
    }
    const uint8_t buttons = frame::u8(f, kButtons);
    // Built in place: the pose is decoded into the update, not copied into it.
    const ControllerUpdate update{
        .hand = hand,
        .sequence = frame::u8(f, kSequence),
        .statusFlag = frame::u8(f, kStatus) & 1u,
        .pose = decodePoseBlock(f),
        .buttons = uint32_t(buttons & kFrameButtonMask),
        .touchpadX = padAxis(frame::u8(f, kTouchpadX)),
        .touchpadY = padAxis(frame::u8(f, kTouchpadY)),
        .touched = frame::bit(buttons, kTouchBit) ? 1u : 0u,
        .battery = frame::u8(f, kBattery),
        .mirrorDepth = m_DeviceVersion == kProHeadVersion && frame::u8(f, kHangCeiling) != 0,
    };
    m_State.apply(update);
}

}  // namespace kelo
