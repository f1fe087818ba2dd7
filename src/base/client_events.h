#pragma once
// The one outlet for events that reach client code. It holds the installed
// key-event and device-event listeners and calls them, each call guarded
// once: an exception from client code is logged and the library's thread
// (USB read, work loop, ZeroMQ) goes on; pthread_exit or a cancellation in
// client code ends that thread. While a listener runs, its thread counts as
// inside client code (ClientCallScope). Every part of the library that
// reports to clients does so through the outlet its owner hands it.
#include <atomic>

#include "kelo/kelo_interfaces.h"

namespace kelo {

class ClientEvents {
public:
    // Any thread; null uninstalls.
    void setKeyListener(IKeloKeyEvents* listener) { m_KeyListener.store(listener, std::memory_order_release); }
    void setDeviceListener(IKeloDeviceEvent* listener) { m_DeviceListener.store(listener, std::memory_order_release); }
    bool hasDeviceListener() const { return m_DeviceListener.load(std::memory_order_acquire) != nullptr; }

    // Key events, to the key-event listener.
    void calibration();
    void buttonPressed(int device, unsigned button);
    void buttonReleased(int device, unsigned button);
    void buttonDoubleClicked(int device, unsigned button);
    // Texts of the publishing side (ZeroMQ requests), to the key-event listener.
    void clientCommand(const char* text);
    // The decoder's "DebugInfo", "PairError" and "UserActionTrace" texts go to
    // the key-event side of the installed device listener; a device listener
    // that takes no key events hears nothing.
    void deviceClientCommand(const char* text);

    // Device events, to the device-event listener.
    void driverStarted();
    void driverFinished();
    void newData(KeloData* record);
    void deviceInfo(unsigned needUpdateMask, bool compatible);
    void devCmd(int noticeCode, unsigned char* frame);
    void cmdSetResult(int commandType, bool succeeded, unsigned char* frame);

private:
    template <typename Call>
    void toKeyListener(const char* event, Call&& call);
    template <typename Call>
    void toDeviceListener(const char* event, Call&& call);

    std::atomic<IKeloKeyEvents*> m_KeyListener{nullptr};
    std::atomic<IKeloDeviceEvent*> m_DeviceListener{nullptr};
};

}  // namespace kelo
