#pragma once
// The listener behind RegisterCallBack: implements both listener interfaces
// and forwards each event to the function the client registered for it.
#include <array>
#include <atomic>

#include "kelo/kelo_interfaces.h"
#include "kelo/kelodevice.h"

namespace kelo {

class KeloEventListener final : public IKeloKeyEvents, public IKeloDeviceEvent {
public:
    KeloEventListener();

    // Stores f for type (0..11); other types store nothing. A null f clears.
    // Returns whether the type was in range.
    bool setCallBack(int type, KeloCallBack f);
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
    template <typename Signature>
    Signature slot(int type) const {
        return reinterpret_cast<Signature>(m_CallBacks[size_t(type)].load(std::memory_order_acquire));
    }

    // Read on every event from frame threads while clients may register:
    // atomic slots, no lock on the event path.
    std::array<std::atomic<KeloCallBack>, eCallBackCount> m_CallBacks;
};

}  // namespace kelo
