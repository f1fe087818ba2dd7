/*
 * Sends command frames through whichever data link is current and, for the two settings, waits for
 * the device's answer. Both setters end in sendAndConfirm, which sends through DevSendComand and
 * then polls a time stamp that settingConfirmed writes; the stamp has to come from another thread,
 * because the caller's is busy waiting. Haptic pulses hand their frame to the link directly, so
 * they skip the logging and the target byte of SendDataToDev. The link is looked up on each call,
 * so a mode switch takes effect without any notice here.
 */
#include "core/command_channel.h"

#include "base/client_calls.h"
#include "base/logging.h"
#include "kelo/kelo_types.h"
#include "base/debugger_output.h"
#include "wire/command_frames.h"
#include "wire/device_names.h"
#include "wire/frame.h"

namespace kelo {
namespace {
constexpr int kHapticLogEvery = 20;
// Three sendings of ten polls, each followed by a 50 ms sleep, bound the wait at about 1500 ms;
// the frame is repeated every 500 ms.
constexpr int kConfirmSendings = 3;
constexpr int kConfirmPolls = 10;
constexpr int64_t kConfirmWindowMs = 50;
constexpr int64_t kConfirmPollMs = 50;
// The setters' result when no confirmation came.

bool isSettingFrameForConnection(const uint8_t* f, uint8_t maxSubKind) {
    return f[0] == kCommandMark && f[1] == kSettingKind && f[2] <= maxSubKind && f[3] == kTargetFromConnection;
}
}  // namespace

void CommandChannel::DevSendComand(unsigned char* frame) {
    if (frame) SendDataToDev(frame);
}

void CommandChannel::SendDataToDev(uint8_t* f) {
    if (!f) return;
    IDataLink& current = m_Modes.current();
    bool haptic = f[0] == kCommandMark && f[1] == kHapticKind;
    // fetch_add returns the count before this frame, so haptic frames 1, 21, 41 and so on are
    // logged. Other frames are always logged and do not advance the count.
    if (!haptic || m_HapticFrameCount.fetch_add(1) % kHapticLogEvery == 0) {
        KLOG_INFO("Send DevCmd type: {}, {:02x} {:02x} {:02x} {:02x} {:02x}", dataModeName(current.mode()), f[0], f[1],
                  f[2], f[3], f[4]);
    }
    if (!current.takesCommands()) return;
    // This writes into the caller's buffer, and only for sub-kinds 0 and 1. A link that takes no
    // commands has returned above, leaving the frame as it was.
    if (isSettingFrameForConnection(f, 1)) f[3] = current.settingTarget();
    current.send(f, kFrameSize);
}

int8_t CommandChannel::GetCurrentSendType() {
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

int CommandChannel::GetConnectedType() { return m_Modes.current().connectedType(); }

int CommandChannel::GetConnectedProductsType() { return m_Modes.current().connectedProductsType(); }

SettingResult CommandChannel::SetDeviceTypeDetail(int role) {
    int t = GetConnectedType();
    if (role != LeftHand && role != RightHand) {
        KLOG_WARN("Not implemented type detail: {}", handRoleName(role));
        return SettingResult::NotImplemented;
    }
    // Only the USB link reports eLeftController, so in network and file mode a valid role ends
    // here.
    if (t != eLeftController) {
        KLOG_WARN("Unvalid device to set typeDetail, set to: {}, device type: {}", handRoleName(role),
                  deviceTypeDetailName(t));
        return SettingResult::WrongDevice;
    }
    return sendAndConfirm("SetDeviceTypeDetail", role == LeftHand ? eDevAsLeftHand : eDevAsRightHand);
}

SettingResult CommandChannel::SetCommunicationType(int type) {
    int command;
    if (type == Communication2_4G) command = eDevUsing24G;
    else if (type == Communication2_5G) command = eDevUsing25G;
    else {
        KLOG_WARN("Not implemented CommunicationType: {}", std::string_view{});
        return SettingResult::NotImplemented;
    }
    return sendAndConfirm("SetCommunicationType", command);
}

SettingResult CommandChannel::sendAndConfirm(std::string_view call, int command) {
    if (ClientCallScope::active()) {
        // Most callbacks run on a frame thread, which dispatches the
        // confirmation only after this callback returns: the wait could only
        // time out, stalling the frames for 1.5 s. Callbacks on the other
        // threads are refused alike, so that the rule is one.
        if (m_WaitInCallback.admit(m_Clock.steadyMs())) {
            KLOG_WARN("{} called from a callback returns {} at once: the device's confirmation cannot arrive "
                      "before the callback returns, so nothing is sent",
                      call, int(SettingResult::NotConfirmed));
        }
        return SettingResult::NotConfirmed;
    }
    const CommandFrame frame = settingFrame(uint8_t(GetCurrentSendType()), uint8_t(command));
    for (int sending = 0; sending < kConfirmSendings; ++sending) {
        // SendDataToDev may write the target byte into the buffer, so each sending starts from an
        // untouched copy and gets the target of the link current by then.
        CommandFrame copy = frame;
        DevSendComand(copy.data());
        for (int poll = 0; poll < kConfirmPolls; ++poll) {
            int64_t answered;
            {
                std::lock_guard<std::mutex> lock(m_CmdReplyMutex);
                // operator[] inserts a zero for a command that was never confirmed, so even this
                // read changes the map and needs the lock.
                answered = m_CmdReplyTime[command];
            }
            // The stamp is not cleared after use; its age tells a fresh confirmation from an old
            // one. 49 ms still counts, 50 ms does not.
            if ((m_Clock.ticks() - answered) / platform::kTicksPerMs < kConfirmWindowMs) return SettingResult::Confirmed;
            m_Clock.sleepFor(kConfirmPollMs);
        }
    }
    return SettingResult::NotConfirmed;
}

void CommandChannel::settingConfirmed(int type) {
    std::lock_guard<std::mutex> lock(m_CmdReplyMutex);
    // The key must be the command number that sendAndConfirm polls for, or the setter times out.
    m_CmdReplyTime[type] = m_Clock.ticks();
}

void CommandChannel::OpenTouchPadData() {
    CommandFrame frame = touchPadRequestFrame();
    SendDataToDev(frame.data());
}

bool CommandChannel::triggerHapticPulse(int device, int intensity) {
    // A zero intensity sends nothing and leaves the remembered device and intensity alone.
    if (intensity == 0) return true;
    log::debugOutput("haptic_ : setTriggerHapticPulse");
    if (!m_HapticEnabled) return false;

    int left = 0;
    int right = 0;
    {
        std::lock_guard<std::mutex> lock(m_HapticMutex);
        // The other hand keeps pulsing at its last intensity when the device
        // changes; a repeat on the same device silences the other hand.
        if (m_LastHapticDevice != device) {
            // Device 1 at 40, then device 2 at 60, sends left 40 and right 60; device 2 again at
            // 30 sends left 0 and right 30.
            if (m_LastHapticDevice == 1) left = m_LastHapticIntensity;
            if (m_LastHapticDevice == 2) right = m_LastHapticIntensity;
        }
        if (device == 1) left = intensity;
        if (device == 2) right = intensity;
        // Stored before the link is asked, so a pulse that is not sent still carries over to the
        // next one.
        m_LastHapticDevice = device;
        m_LastHapticIntensity = intensity;
    }

    IDataLink& current = m_Modes.current();
    if (!current.takesCommands()) return false;
    CommandFrame frame = hapticFrame(uint8_t(left), uint8_t(right));
    const bool result = current.send(frame.data(), frame.size());
    log::debugOutput(current.hapticSentText());
    m_Clock.sleepFor(1);
    return result;
}

bool CommandChannel::triggerHapticPulseM1(int device, float a, float b, float c) {
    if (!m_HapticEnabled) return false;
    CommandFrame frame = m1HapticFrame(device, a, b, c);
    IDataLink& current = m_Modes.current();
    if (!current.takesCommands()) return false;
    // USB gets the whole frame, the network link only its first kM1HapticLength bytes.
    return current.send(frame.data(), current.sendsWholeReports() ? frame.size() : kM1HapticLength);
}

}  // namespace kelo
