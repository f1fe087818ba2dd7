#pragma once
// The listener behind RegisterCallBack: implements both listener interfaces
// and forwards each event to the function the client registered for it.
#include <array>
#include <atomic>

#include "base/client_calls.h"
#include "kelo/kelo_interfaces.h"
#include "kelo/kelodevice.h"

namespace kelo {

class KeloEventListener final : public IKeloKeyEvents, public IKeloDeviceEvent {
public:
    KeloEventListener();

    // Stores f for type (0..11); other types store nothing. A null f clears.
    // Returns whether the type was in range.
    bool setCallBack(int type, KeloCallBack f);
    // Clears every function, then returns once none of them is still running
    // on any thread, so that the client may release what they use. Called from
    // inside client code it returns at once: the running callback would wait
    // for itself, or for a callback that waits for it.
    void clearCallBacks();

    // IKeloKeyEvents
    void OnCalibration() override;
    void OnButtonPressed(int device, unsigned int button) override;
    void OnButtonRelease(int device, unsigned int button) override;
    void OnButtonDoubleClicked(int device, unsigned int button) override;
    void OnClientCommand(const char* text) override;

    // IKeloDeviceEvent
    void OnKeloDriverStarted() override;
    void OnKeloDriverFinished() override;
    void OnNewData(KeloData* record) override;
    void OnDeviceInfo(unsigned int needUpdateMask, bool compatible) override;
    void OnDevCmd(int noticeCode, unsigned char* frame) override;
    void OnCmdSetResult(int commandType, bool succeeded, unsigned char* frame) override;

private:
    // Calls the function of type, if one is stored, with its row's signature.
    template <typename Signature, typename... Args>
    void invoke(int type, Args... args);
    bool isSet(int type) const { return m_CallBacks[size_t(type)].load(std::memory_order_relaxed) != nullptr; }

    // Read on every event from frame threads while clients may register:
    // atomic slots, no lock on the event path.
    std::array<std::atomic<KeloCallBack>, eCallBackCount> m_CallBacks;
    // The calls through the slots now running, for clearCallBacks to wait for.
    CallsInFlight m_Running;
};

}  // namespace kelo
