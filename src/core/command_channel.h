#pragma once
// Frames that go down to the devices through the current data mode's link:
// commands (SendDataToDev, with the target byte of "the attached device"
// filled in), the two settings that wait for the device's confirmation, the
// touch-pad request and both kinds of haptic pulse.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "base/log_limiter.h"
#include "core/data_modes.h"
#include "platform/clock.h"

namespace kelo {

// What a setter came to; the numbers are what SetDeviceTypeDetail and
// SetCommunicationType return to clients.
enum class SettingResult : int {
    Confirmed = 0,
    WrongDevice = -1,     // the attached device cannot take this setting
    NotImplemented = -2,  // a role or communication type the kit does not have
    NotConfirmed = -3,    // no confirmation within the wait, or asked from inside a callback
};

class CommandChannel {
public:
    CommandChannel(const platform::IClock& clock, const DataModes& modes) : m_Clock(clock), m_Modes(modes) {}

    void DevSendComand(unsigned char* frame);
    // Sends one 64-byte command frame; a setting frame for the attached device
    // gets its target byte written into frame.
    void SendDataToDev(uint8_t* frame);
    int8_t GetCurrentSendType();
    int GetConnectedType();
    int GetConnectedProductsType();
    // The two setters send and wait up to about 1.5 s for the confirmation;
    // from inside a callback they return NotConfirmed at once.
    SettingResult SetDeviceTypeDetail(int role);
    SettingResult SetCommunicationType(int type);
    void OpenTouchPadData();
    bool triggerHapticPulse(int device, int intensity);
    bool triggerHapticPulseM1(int device, float a, float b, float c);

    // The first close: no haptic pulse is sent any more, even after a new open.
    void disableHaptics() { m_HapticEnabled = false; }
    // The device confirmed a setting of command type (a setting result frame).
    void settingConfirmed(int type);

private:
    // Sends the setting frame of command and waits for its confirmation; call
    // names the setter in the log.
    SettingResult sendAndConfirm(std::string_view call, int command);

    const platform::IClock& m_Clock;
    const DataModes& m_Modes;

    // Guards m_CmdReplyTime: the time of the last confirmation per command type.
    std::mutex m_CmdReplyMutex;
    std::unordered_map<int, int64_t> m_CmdReplyTime;
    // A callback that calls a setter on every frame warns a few times a second.
    log::LogLimiter m_WaitInCallback{"setter called from a callback"};

    std::atomic<bool> m_HapticEnabled{true};
    // Guards the haptic path's last device and intensity, which carry over to the next pulse.
    std::mutex m_HapticMutex;
    int m_LastHapticDevice = 0;
    int m_LastHapticIntensity = 0;
    std::atomic<int> m_HapticFrameCount{0};
};

}  // namespace kelo
