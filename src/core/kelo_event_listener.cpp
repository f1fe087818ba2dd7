#include "core/kelo_event_listener.h"

#include "base/console_output.h"
#include "base/export_guard.h"
#include "wire/device_names.h"

namespace kelo {
namespace {
using ButtonCallBack = void (*)(int, unsigned int);
using PlainCallBack = void (*)();
using DataCallBack = void (*)(KeloData*);
using DeviceInfoCallBack = void (*)(unsigned int, bool);
using TextCallBack = void (*)(const char*);
using DevCmdCallBack = void (*)(int, unsigned char*);
using SetResultCallBack = void (*)(int, bool, unsigned char*);
}  // namespace

// Each callback is guarded on its own: one that throws does not keep the
// other callback of the same event from running.
template <typename Signature, typename... Args>
void KeloEventListener::invoke(int type, Args... args) {
    if (!isSet(type)) return;
    // Counted before the slot is read for the call: a clear that then finds
    // no call running has been seen by every call counted after, which reads
    // the cleared slot and calls nothing.
    CallsInFlight::Entry running(m_Running);
    auto f = reinterpret_cast<Signature>(m_CallBacks[size_t(type)].load());
    if (!f) return;
    callClient(callBackTypeName(type), [&] { f(args...); });
}

KeloEventListener::KeloEventListener() {
    for (auto& f : m_CallBacks) f.store(nullptr, std::memory_order_relaxed);
}

bool KeloEventListener::setCallBack(int type, KeloCallBack f) {
    if (type < 0 || type >= eCallBackCount) return false;
    m_CallBacks[size_t(type)].store(f);
    return true;
}

void KeloEventListener::clearCallBacks() {
    for (auto& f : m_CallBacks) f.store(nullptr);
    if (ClientCallScope::active()) return;
    m_Running.waitIdle();
}

void KeloEventListener::OnCalibration() {}

void KeloEventListener::OnButtonPressed(int device, unsigned int button) {
    invoke<ButtonCallBack>(eOnButtonPressed, device, button);
}

void KeloEventListener::OnButtonRelease(int device, unsigned int button) {
    invoke<ButtonCallBack>(eOnButtonRelease, device, button);
}

void KeloEventListener::OnButtonDoubleClicked(int device, unsigned int button) {
    invoke<ButtonCallBack>(eOnButtonDoubleClicked, device, button);
    invoke<ButtonCallBack>(eOnButtonDoubleClickedZmQ, device, button);
}

void KeloEventListener::OnClientCommand(const char* text) {
    if (!isSet(eOnClientCommand)) return;
    consolePrintf("CallBack Command Msg%s\n", text ? text : "");
    invoke<TextCallBack>(eOnClientCommand, text);
}

void KeloEventListener::OnKeloDriverStarted() { invoke<PlainCallBack>(eOnKeloDriverStarted); }

void KeloEventListener::OnKeloDriverFinished() { invoke<PlainCallBack>(eOnKeloDriverFinished); }

void KeloEventListener::OnNewData(KeloData* record) {
    invoke<DataCallBack>(eOnNewData, record);
    invoke<DataCallBack>(eOnNewDataZmQ, record);
}

void KeloEventListener::OnDeviceInfo(unsigned int needUpdateMask, bool compatible) {
    invoke<DeviceInfoCallBack>(eOnDeviceInfo, needUpdateMask, compatible);
}

void KeloEventListener::OnDevCmd(int noticeCode, unsigned char* frame) {
    invoke<DevCmdCallBack>(eOnDevCmd, noticeCode, frame);
}

void KeloEventListener::OnCmdSetResult(int commandType, bool succeeded, unsigned char* frame) {
    invoke<SetResultCallBack>(eOnCmdSetResult, commandType, succeeded, frame);
}

}  // namespace kelo
