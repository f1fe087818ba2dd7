#include "core/kelo_event_listener.h"

#include "base/console_output.h"
#include "wire/device_names.h"
#include "base/export_guard.h"

namespace kelo {
namespace {
using ButtonCallBack = void (*)(int, unsigned int);
using PlainCallBack = void (*)();
using DataCallBack = void (*)(KeloData*);
using DeviceInfoCallBack = void (*)(unsigned int, bool);
using TextCallBack = void (*)(const char*);
using DevCmdCallBack = void (*)(int, unsigned char*);
using SetResultCallBack = void (*)(int, bool, unsigned char*);
// Each callback is guarded on its own: one that throws does not keep the
// other callback of the same event from running.
template <typename F, typename... Args>
void invoke(int type, F f, Args... args) {
    if (!f) return;
    guardedVoid(callBackTypeName(type), [&] { f(args...); });
}
}  // namespace

KeloEventListener::KeloEventListener() {
    for (auto& f : m_CallBacks) f.store(nullptr, std::memory_order_relaxed);
}

bool KeloEventListener::setCallBack(int type, KeloCallBack f) {
    if (type < 0 || type >= eCallBackCount) return false;
    m_CallBacks[size_t(type)].store(f, std::memory_order_release);
    return true;
}

void KeloEventListener::clearCallBacks() {
    for (auto& f : m_CallBacks) f.store(nullptr, std::memory_order_release);
}

void KeloEventListener::OnCalibration() {}

void KeloEventListener::OnButtonPressed(int device, unsigned int button) {
    invoke(eOnButtonPressed, slot<ButtonCallBack>(eOnButtonPressed), device, button);
}

void KeloEventListener::OnButtonRelease(int device, unsigned int button) {
    invoke(eOnButtonRelease, slot<ButtonCallBack>(eOnButtonRelease), device, button);
}

void KeloEventListener::OnButtonDoubleClicked(int device, unsigned int button) {
    invoke(eOnButtonDoubleClicked, slot<ButtonCallBack>(eOnButtonDoubleClicked), device, button);
    invoke(eOnButtonDoubleClickedZmQ, slot<ButtonCallBack>(eOnButtonDoubleClickedZmQ), device, button);
}

void KeloEventListener::OnClientCommand(const char* text) {
    auto f = slot<TextCallBack>(eOnClientCommand);
    if (!f) return;
    consolePrintf("CallBack Command Msg%s\n", text ? text : "");
    invoke(eOnClientCommand, f, text);
}

void KeloEventListener::OnKeloDriverStarted() {
    invoke(eOnKeloDriverStarted, slot<PlainCallBack>(eOnKeloDriverStarted));
}

void KeloEventListener::OnKeloDriverFinished() {
    invoke(eOnKeloDriverFinished, slot<PlainCallBack>(eOnKeloDriverFinished));
}

void KeloEventListener::OnNewData(KeloData* record) {
    invoke(eOnNewData, slot<DataCallBack>(eOnNewData), record);
    invoke(eOnNewDataZmQ, slot<DataCallBack>(eOnNewDataZmQ), record);
}

void KeloEventListener::OnDeviceInfo(unsigned int needUpdateMask, bool compatible) {
    invoke(eOnDeviceInfo, slot<DeviceInfoCallBack>(eOnDeviceInfo), needUpdateMask, compatible);
}

void KeloEventListener::OnDevCmd(int noticeCode, unsigned char* frame) {
    invoke(eOnDevCmd, slot<DevCmdCallBack>(eOnDevCmd), noticeCode, frame);
}

void KeloEventListener::OnCmdSetResult(int commandType, bool succeeded, unsigned char* frame) {
    invoke(eOnCmdSetResult, slot<SetResultCallBack>(eOnCmdSetResult), commandType, succeeded, frame);
}

}  // namespace kelo
