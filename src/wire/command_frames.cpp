#include "wire/command_frames.h"

#include <cstring>

#include "wire/frame_fields.h"

namespace kelo {
CommandFrame settingFrame(uint8_t target, uint8_t command) {
    CommandFrame f{};
    f[0] = kCommandMark;
    f[1] = kSettingKind;
    f[2] = 0x00;
    f[3] = target;
    f[4] = command;
    return f;
}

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
    frame::putF32(f.data(), 10, b);
    frame::putF32(f.data(), 14, c);
    frame::putF32(f.data(), 18, a);
    return f;
}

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
