// Frames that go down to the devices: commands, settings, haptics.
#include <cstdio>

#include "wire/device_names.h"
#include "core/kelo_winform.h"
#include "base/logging.h"
#include "wire/crc8.h"
#include "platform/debug_output.h"

namespace kelo {
namespace {
constexpr int kHapticLogEvery = 20;
constexpr int kConfirmSendings = 3;
constexpr int kConfirmPolls = 10;
constexpr int64_t kConfirmWindowMs = 50;
constexpr int64_t kConfirmPollMs = 50;
constexpr int64_t kNoPeerSleepMs = 1;
constexpr uint8_t kNetworkTarget = 2;

bool isSettingFrameForConnection(const uint8_t* f, uint8_t maxSubKind) {
    return f[0] == kCommandMark && f[1] == kSettingKind && f[2] <= maxSubKind && f[3] == kTargetFromConnection;
}
}  // namespace

void KELO_WinForm::DevSendComand(unsigned char* frame) {
    if (frame) SendDataToDev(frame);
}

void KELO_WinForm::SendDataToDev(uint8_t* f) {
    if (!f) return;
    bool haptic = f[0] == kCommandMark && f[1] == kHapticKind;
    if (!haptic || m_HapticFrameCount.fetch_add(1) % kHapticLogEvery == 0) {
        KLOG_INFO("Send DevCmd type: {}, {:02x} {:02x} {:02x} {:02x} {:02x}", dataModeName(m_DataMode), f[0], f[1],
                  f[2], f[3], f[4]);
    }
    int mode = m_DataMode;
    if (mode == eUSBData) {
        if (isSettingFrameForConnection(f, 1)) f[3] = usbTargetForConnection(m_ConnectedTypeDetail);
        m_UsbDevice->WriteData(f, int32_t(kFrameSize));
    } else if (mode == eNetWorkData) {
        if (isSettingFrameForConnection(f, 1)) f[3] = kNetworkTarget;
        sendToPeer(f, kFrameSize);
    }
}

void KELO_WinForm::sendToPeer(const uint8_t* frame, size_t length) {
    // Nothing goes to the bridge before it has sent a datagram.
    if (!m_Udp->HasPeer()) {
        m_Clock.sleepFor(kNoPeerSleepMs);
        return;
    }
    m_Udp->SendToPeer(frame, length);
}

int8_t KELO_WinForm::GetCurrentSendType() {
    int t = GetConnectedType();
    switch (t) {
        case eHmd:
        case eVx1HeadAir: return 2;
        case eBaseStation: return 1;
        case eLeftController:
        case eRightController: return 3;
        default:
            KLOG_WARN("Current Send Type Unknown: {}", deviceTypeDetailName(t));
            return -1;
    }
}

int KELO_WinForm::GetConnectedType() {
    switch (m_DataMode.load()) {
        case eUSBData: {
            UsbIds ids = m_UsbDevice->GetUsbIds();
            if (ids.vid == 0x0483) {
                if (ids.pid == 0x0302) return eVx1HeadAir;
                if (ids.pid == 0x5750) return eHmd;
                return eUnknown;
            }
            switch (ids.pid) {
                case 0x028A:
                case 0x0302:
                case 0x5750: return eHmd;
                case 0x0301: return eBaseStation;
                case 0x0303: return eLeftController;
                default: return eUnknown;
            }
        }
        case eNetWorkData: return m_keloDeviceInfo->GetHeadType() == eVx1AirHead ? eVx1HeadAir : eHmd;
        default: return eUnknown;
    }
}

int KELO_WinForm::GetConnectedProductsType() {
    if (m_DataMode != eUSBData) return -1;
    switch (m_UsbDevice->GetUsbIds().pid) {
        case 0x0301:
        case 0x0302:
        case 0x0303: return 10;
        case 0x028A:
        case 0x5750: return 0;
        default: return -1;
    }
}

int KELO_WinForm::SetDeviceTypeDetail(int role) {
    int t = GetConnectedType();
    if (role != LeftHand && role != RightHand) {
        KLOG_WARN("Not implemented type detail: {}", handRoleName(role));
        return -2;
    }
    if (t != eLeftController) {
        KLOG_WARN("Unvalid device to set typeDetail, set to: {}, device type: {}", handRoleName(role),
                  deviceTypeDetailName(t));
        return -1;
    }
    int command = role == LeftHand ? eDevAsLeftHand : eDevAsRightHand;
    return waitForConfirmation(settingFrame(uint8_t(GetCurrentSendType()), uint8_t(command)), command);
}

int KELO_WinForm::SetCommunicationType(int type) {
    int command;
    if (type == Communication2_4G) command = eDevUsing24G;
    else if (type == Communication2_5G) command = eDevUsing25G;
    else {
        KLOG_WARN("Not implemented CommunicationType: {}", std::string_view{});
        return -2;
    }
    return waitForConfirmation(settingFrame(uint8_t(GetCurrentSendType()), uint8_t(command)), command);
}

int KELO_WinForm::waitForConfirmation(const CommandFrame& frame, int command) {
    for (int sending = 0; sending < kConfirmSendings; ++sending) {
        CommandFrame copy = frame;
        DevSendComand(copy.data());
        for (int poll = 0; poll < kConfirmPolls; ++poll) {
            int64_t answered;
            {
                std::lock_guard<std::mutex> lock(m_CmdReplyMutex);
                answered = m_CmdReplyTime[command];
            }
            if ((m_Clock.ticks() - answered) / platform::kTicksPerMs < kConfirmWindowMs) return 0;
            m_Clock.sleepFor(kConfirmPollMs);
        }
    }
    return -3;
}

void KELO_WinForm::OpenTouchPadData() {
    CommandFrame frame = touchPadRequestFrame();
    SendDataToDev(frame.data());
}

bool KELO_WinForm::triggerHapticPulse(int device, int intensity) {
    if (intensity == 0) return true;
    platform::debugOutput("haptic_ : setTriggerHapticPulse");
    if (!m_HapticEnabled) return false;

    int left = 0;
    int right = 0;
    {
        std::lock_guard<std::mutex> lock(m_HapticMutex);
        // The other hand keeps pulsing at its last intensity when the device
        // changes; a repeat on the same device silences the other hand.
        if (m_LastHapticDevice != device) {
            if (m_LastHapticDevice == 1) left = m_LastHapticIntensity;
            if (m_LastHapticDevice == 2) right = m_LastHapticIntensity;
        }
        if (device == 1) left = intensity;
        if (device == 2) right = intensity;
        m_LastHapticDevice = device;
        m_LastHapticIntensity = intensity;
    }

    bool result = false;
    int mode = m_DataMode;
    if (mode == eUSBData) {
        CommandFrame frame = hapticFrame(uint8_t(left), uint8_t(right));
        result = m_UsbDevice->WriteData(frame.data(), int32_t(frame.size()));
        platform::debugOutput("haptic_ : Write_Haptic_data usb");
    } else if (mode == eFileRawData) {
        return false;
    } else if (mode == eNetWorkData) {
        CommandFrame frame = hapticFrame(uint8_t(left), uint8_t(right));
        sendToPeer(frame.data(), frame.size());
        platform::debugOutput("haptic_ : Write_Haptic_data udp");
        result = true;
    }
    m_Clock.sleepFor(1);
    return result;
}

bool KELO_WinForm::triggerHapticPulseM1(int device, float a, float b, float c) {
    if (!m_HapticEnabled) return false;
    CommandFrame frame = m1HapticFrame(device, a, b, c);
    int mode = m_DataMode;
    if (mode == eUSBData) return m_UsbDevice->WriteData(frame.data(), int32_t(frame.size()));
    if (mode == eFileRawData) return false;
    if (mode == eNetWorkData) sendToPeer(frame.data(), kM1HapticLength);
    return mode == eNetWorkData;
}

}  // namespace kelo
