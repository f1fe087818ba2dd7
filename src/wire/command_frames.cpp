/*
 * Builds outgoing command frames as zero-filled 64-byte arrays, so each byte a builder does not
 * set goes out as 0. Setting and query frames share one head and differ in sub-kind, target and
 * command; the two haptic frames have layouts of their own. No builder writes a CRC.
 */
#include "wire/command_frames.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "wire/frame_fields.h"

namespace kelo {
namespace {
// AA 55 subKind target: the head every setting and query frame starts with.
CommandFrame settingHead(uint8_t subKind, uint8_t target) {
    CommandFrame f{};
    f[0] = kCommandMark;
    f[1] = kSettingKind;
    f[2] = subKind;
    f[3] = target;
    return f;
}
}  // namespace

// Sub-kind 0 marks a setting. Bytes from 5 on stay 0 for callers that add arguments, as
// recenterPositionFrame does.
CommandFrame settingFrame(uint8_t target, uint8_t command) {
    CommandFrame f = settingHead(0x00, target);
    f[4] = command;
    return f;
}

CommandFrame firstGenVersionQueryFrame() {
    return settingHead(wire::kFirstGenVersionQuerySubKind, wire::kFirstGenVersionQueryArgument);
}

CommandFrame proVersionQueryFrame() { return settingHead(wire::kProVersionQuerySubKind, kTargetFromConnection); }

CommandFrame touchPadRequestFrame() { return settingFrame(kTargetFromConnection, kTouchPadCommand); }

CommandFrame hapticFrame(uint8_t leftIntensity, uint8_t rightIntensity) {
    CommandFrame f{};
    f[0] = kCommandMark;
    f[1] = kHapticKind;
    f[2] = leftIntensity;
    f[3] = rightIntensity;
    return f;
}

CommandFrame m1HapticFrame(int device, float a, float b, float c) {
    static constexpr uint8_t kHeader[8] = {0x20, 0x04, 0x15, 0x20, 0x16, 0x00, 0x01, 0x10};
    CommandFrame f{};
    std::memcpy(f.data(), kHeader, sizeof kHeader);
    f[8] = uint8_t(device);
    f[9] = 0x01;
    // The floats go out in the order b, c, a, not in parameter order. They fill bytes 10 to 21,
    // and the rest up to kM1HapticLength stays 0.
    frame::putF32(f.data(), 10, b);
    frame::putF32(f.data(), 14, c);
    frame::putF32(f.data(), 18, a);
    return f;
}

int16_t tenthMillimetres(float metres) {
    constexpr float kCountsPerMetre = 10000.0f;
    const float counts = metres * kCountsPerMetre;
    // NaN fails both comparisons below and would reach the cast, where converting it to an integer
    // is undefined.
    if (std::isnan(counts)) return 0;
    // The limits are tested before the cast because an out-of-range float to int16_t is undefined
    // too. 4 m gives 40000 counts and is pinned to 32767, while 0.01239 m gives 123.9 and
    // truncates to 123.
    if (counts >= float(std::numeric_limits<int16_t>::max())) return std::numeric_limits<int16_t>::max();
    if (counts <= float(std::numeric_limits<int16_t>::min())) return std::numeric_limits<int16_t>::min();
    return int16_t(counts);
}

CommandFrame recenterPositionFrame(int hand, float x, float y, float z) {
    constexpr size_t kHandByte = 5;
    constexpr size_t kPositionX = 6, kPositionY = 8, kPositionZ = 10;
    CommandFrame f = settingFrame(kTargetFromConnection, kRecenterPositionCommand);
    // The hand follows the command in byte 4, and the three i16 coordinates take bytes 6 to 11.
    f[kHandByte] = uint8_t(hand);
    frame::putI16(f.data(), kPositionX, tenthMillimetres(x));
    frame::putI16(f.data(), kPositionY, tenthMillimetres(y));
    frame::putI16(f.data(), kPositionZ, tenthMillimetres(z));
    return f;
}

// Both controllers share target 3, so the target byte alone does not tell left from right. The
// unknown type -1 and any unlisted value give 0.
uint8_t usbTargetForConnection(int deviceTypeDetail) {
    switch (deviceTypeDetail) {
        case 0: return 2;  // eHmd
        case 1:            // eLeftController
        case 2: return 3;  // eRightController
        case 3: return 1;  // eBaseStation
        case 4: return 2;  // eVx1HeadAir
        default: return 0;
    }
}

}  // namespace kelo
