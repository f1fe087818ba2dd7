#pragma once
// The USB device manager: finds the kit's HID interfaces, reads each on its own
// thread, writes command reports through one of them and tells its listener
// when the receiver comes and goes.
//
// Its monitor thread searches while USB work is enabled and nothing is
// connected: when the backend's change monitor reports a change (and once at
// the start, after a disconnection and when USB work is enabled again), or,
// where the backend has no monitor, every kSearchDelayMs + kMonitorPeriodMs.
//
// An interface's key is the small integer its backend handed out at open
// (never reused, so a late quit of an old port cannot hit a new one). The
// write interface of a composite receiver is the one tagged "mi_01": its tag
// comes from the USB interface number ("mi_%02d"), not from a device path.
//
// Locks, always taken in this order and never the other way round:
//   m_NotifyMutex  orders onUsbConnected / onUsbDisConnecte, so the listener
//                  never sees a connect and a disconnect overlap or swap; the
//                  listener is called with it held and nothing else. The
//                  client events the listener raises wait until it is let go
//                  and then leave one change at a time, in the same order
//                  (ConnectionEventOrder): no client code runs under it
//   m_Mutex        the interface table, the write key and the ids; held only
//                  for table work, never while calling the listener
//   m_WriteMutex   the output report buffer (one write at a time), then the
//                  port's own device lock
// The listener may call any operation of this manager from its callbacks
// (they take m_Mutex or m_WriteMutex, which are free at that point), but must
// not destroy the manager from one of them.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "base/client_events.h"
#include "transport/hid_backend.h"
#include "transport/hid_dev_port.h"
#include "transport/lib_usb_dev.h"

namespace kelo {

class WinHidUsb : public ILibUsbDev, public IInterfaceListner {
public:
    static constexpr int kSearchDelayMs = 200;
    static constexpr int kMonitorPeriodMs = 100;

    explicit WinHidUsb(std::shared_ptr<IHidBackend> backend);
    WinHidUsb();
    // Stops the monitor thread and waits until every read thread has returned.
    ~WinHidUsb() override;
    WinHidUsb(const WinHidUsb&) = delete;
    WinHidUsb& operator=(const WinHidUsb&) = delete;

    bool StartUsbWork(ILibUsbEvent* listener) override;
    void EnableUsbWork() override;
    void DisableUsbWork() override;
    bool IsUsbConnected() override;
    bool WriteData(const uint8_t* data, int32_t length) override;
    UsbIds GetUsbIds() override;
    void onInterfaceQuit(intptr_t key) override;

    // Diagnostics for tests and tools.
    intptr_t GetWriteKey() const { return m_WriteKey.load(); }
    size_t GetInterfaceCount() const;
    int GetReadThreadCount() const { return m_ReadThreads->running(); }

    static bool IsAcceptedDevice(uint16_t vid, uint16_t pid);

private:
    // Hands the client events of the connection changes over in the order
    // the changes took m_NotifyMutex, one change at a time.
    class ConnectionEventOrder {
    public:
        // Under m_NotifyMutex: the change's place in line.
        uint64_t take() { return m_Taken++; }
        // After m_NotifyMutex, once per place taken: waits for the place's
        // turn, delivers events, and passes the turn on however it leaves
        // (a callback may end the thread).
        void deliverInTurn(uint64_t place, DeferredClientEvents& events);

    private:
        uint64_t m_Taken = 0;  // under m_NotifyMutex
        std::mutex m_Mutex;    // guards m_Delivered; never held while delivering
        std::condition_variable m_TurnPassed;
        uint64_t m_Delivered = 0;
    };

    void UsbMonitorWork();
    // One search: enumerates and reports a connection.
    void searchOnce();
    bool EnumHidInterfaces();
    bool SelectWriteInterface();
    // Sleeps unless the manager is being destroyed; false once it is.
    bool monitorSleep(int milliseconds);
    // Waits for the next change or wake-up; false once the manager is being
    // destroyed or the monitor failed.
    bool awaitChange(IHidChangeMonitor& changes);
    // The monitor thread's change monitor, for wakeMonitor (null: none).
    void setChangeMonitor(IHidChangeMonitor* changes);
    // Asks the monitor thread for a search (with a change monitor it waits
    // for changes only).
    void requestSearch();

    using InterfaceTable = std::map<intptr_t, std::shared_ptr<HIDDevPort>>;

    InterfaceTable m_Interfaces;
    std::atomic<intptr_t> m_WriteKey{kInvalidHidHandle};
    std::atomic<bool> m_bMonitorRunning{false};
    std::atomic<bool> m_bConnected{false};
    std::atomic<bool> m_bUsbWorkEnabled{false};
    uint16_t m_Vid = 0;
    uint16_t m_Pid = 0;
    mutable std::mutex m_Mutex;
    // Accepted nodes that failed to open, each reported once (under m_Mutex).
    std::set<std::string> m_UnopenedReported;
    std::atomic<ILibUsbEvent*> m_Listener{nullptr};
    std::mutex m_WriteMutex;
    std::array<uint8_t, HIDDevPort::kReportSize> m_WriteBuf{};

    std::mutex m_NotifyMutex;
    ConnectionEventOrder m_ConnectionEvents;
    std::shared_ptr<IHidBackend> m_Backend;
    std::shared_ptr<ReadThreadTracker> m_ReadThreads;
    std::mutex m_StopMutex;
    std::condition_variable m_StopSignal;
    bool m_bStopping = false;
    IHidChangeMonitor* m_Changes = nullptr;  // under m_StopMutex; owned by the monitor thread
    // A search is wanted at the monitor's next look (with a change monitor).
    std::atomic<bool> m_bSearchDue{true};
    std::thread m_MonitorThread;
};

}  // namespace kelo
