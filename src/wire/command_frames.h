#pragma once
// Builders for the 64-byte command frames the library sends itself.
#include <array>
#include <cstddef>
#include <cstdint>

#include "wire/frame.h"

namespace kelo {

using CommandFrame = Frame;

constexpr uint8_t kCommandMark = 0xAA;
constexpr uint8_t kSettingKind = 0x55;
constexpr uint8_t kHapticKind = 0x66;
// Target byte left for SendDataToDev to fill in from the attached device.
constexpr uint8_t kTargetFromConnection = 0xFF;
constexpr uint8_t kTouchPadCommand = 0x3F;
constexpr uint8_t kRecenterPositionCommand = 0x29;
// The M1 haptic frame carries data only in its first 26 bytes.
constexpr size_t kM1HapticLength = 26;

// Command bytes (DevCmdType) the library sends itself.
enum DevCmdType : uint8_t {
    eDevAsLeftHand = 3,
    eDevAsRightHand = 4,
    eDevUsing25G = 5,
    eDevUsing24G = 6,
};

CommandFrame settingFrame(uint8_t target, uint8_t command);
CommandFrame touchPadRequestFrame();
CommandFrame hapticFrame(uint8_t leftIntensity, uint8_t rightIntensity);
CommandFrame m1HapticFrame(int device, float a, float b, float c);
// Version queries: AA 55 02 01 (first generation, every device at once) and
// AA 55 01 FF with the asked VersionTarget in byte 4 left 0 for the product
// to fill in (the target byte 3 is filled in on sending).
CommandFrame firstGenVersionQueryFrame();
CommandFrame proVersionQueryFrame();
// The recenter position of hand 1 (left) or 2 (right) for the devices, in
// metres of the frame's axes.
CommandFrame recenterPositionFrame(int hand, float x, float y, float z);

// Metres to the frames' 0.1-mm i16, truncated toward zero; values beyond the
// field (or not a number) are pinned to its limits (0 for NaN).
int16_t tenthMillimetres(float metres);

// Target byte of a command frame for an attached device: 1 base station,
// 2 head, 3 hand controller, 0 unknown.
uint8_t usbTargetForConnection(int deviceTypeDetail);

}  // namespace kelo
