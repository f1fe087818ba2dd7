#include "base/client_events.h"

#include "base/export_guard.h"

namespace kelo {

template <typename Call>
void ClientEvents::toKeyListener(const char* event, Call&& call) {
    if (IKeloKeyEvents* listener = m_KeyListener.load(std::memory_order_acquire))
        callClient(event, [&] { call(*listener); });
}

template <typename Call>
void ClientEvents::toDeviceListener(const char* event, Call&& call) {
    if (IKeloDeviceEvent* listener = m_DeviceListener.load(std::memory_order_acquire))
        callClient(event, [&] { call(*listener); });
}

void ClientEvents::calibration() {
    toKeyListener("OnCalibration", [](IKeloKeyEvents& l) { l.OnCalibration(); });
}
void ClientEvents::buttonPressed(int device, unsigned button) {
    toKeyListener("OnButtonPressed", [&](IKeloKeyEvents& l) { l.OnButtonPressed(device, button); });
}
void ClientEvents::buttonReleased(int device, unsigned button) {
    toKeyListener("OnButtonRelease", [&](IKeloKeyEvents& l) { l.OnButtonRelease(device, button); });
}
void ClientEvents::buttonDoubleClicked(int device, unsigned button) {
    toKeyListener("OnButtonDoubleClicked", [&](IKeloKeyEvents& l) { l.OnButtonDoubleClicked(device, button); });
}
void ClientEvents::clientCommand(const char* text) {
    toKeyListener("OnClientCommand", [&](IKeloKeyEvents& l) { l.OnClientCommand(text); });
}

void ClientEvents::deviceClientCommand(const char* text) {
    toDeviceListener("OnClientCommand", [&](IKeloDeviceEvent& l) {
        if (auto* keys = dynamic_cast<IKeloKeyEvents*>(&l)) keys->OnClientCommand(text);
    });
}

void ClientEvents::driverStarted() {
    toDeviceListener("OnKeloDriverStarted", [](IKeloDeviceEvent& l) { l.OnKeloDriverStarted(); });
}
void ClientEvents::driverFinished() {
    toDeviceListener("OnKeloDriverFinished", [](IKeloDeviceEvent& l) { l.OnKeloDriverFinished(); });
}
void ClientEvents::newData(KeloData* record) {
    toDeviceListener("OnNewData", [&](IKeloDeviceEvent& l) { l.OnNewData(record); });
}
void ClientEvents::deviceInfo(unsigned needUpdateMask, bool compatible) {
    toDeviceListener("OnDeviceInfo", [&](IKeloDeviceEvent& l) { l.OnDeviceInfo(needUpdateMask, compatible); });
}
void ClientEvents::devCmd(int noticeCode, unsigned char* frame) {
    toDeviceListener("OnDevCmd", [&](IKeloDeviceEvent& l) { l.OnDevCmd(noticeCode, frame); });
}
void ClientEvents::cmdSetResult(int commandType, bool succeeded, unsigned char* frame) {
    toDeviceListener("OnCmdSetResult", [&](IKeloDeviceEvent& l) { l.OnCmdSetResult(commandType, succeeded, frame); });
}

}  // namespace kelo
