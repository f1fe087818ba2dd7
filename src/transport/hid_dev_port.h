#pragma once
// One opened HID interface of the kit's receiver and the thread that reads it.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "kelo/kelo_interfaces.h"
#include "transport/hid_backend.h"
#include "transport/lib_usb_dev.h"

namespace kelo {

// Counts the detached read threads so that their manager can wait for the last
// one before it goes away. Every thread holds its own share, so the count can
// be signalled after the manager has stopped waiting.
class ReadThreadTracker {
public:
    void begin();
    void end();
    void waitIdle();
    int running() const;

private:
    mutable std::mutex m_Mutex;
    std::condition_variable m_Idle;
    int m_Running = 0;
};

class HIDDevPort {
public:
    // Report on the wire: report id 0, then the data bytes.
    static constexpr size_t kReportDataSize = 64;
    static constexpr size_t kReportSize = kReportDataSize + 1;
    // Bounds every read, and so the time a stopped port takes to notice.
    static constexpr int kReadTimeoutMs = 100;

    enum ReadResult : int32_t {
        eDelivered = 1,
        eNoNewData = 3,
        // The time-out passed without a report (hidraw reads are not overlapped).
        eReadTimeOut = 0,
        eStopped = -1,
        eReadError = -3,
    };

    // Opens the port and starts its read thread, which holds a share of the
    // port until it returns and closes the device as its last step.
    static std::shared_ptr<HIDDevPort> create(std::unique_ptr<IHidDevice> device, const HidInterfaceInfo& info,
                                              ILibUsbEvent* listener, IInterfaceListner* owner,
                                              std::shared_ptr<ReadThreadTracker> tracker);
    ~HIDDevPort();
    HIDDevPort(const HIDDevPort&) = delete;
    HIDDevPort& operator=(const HIDDevPort&) = delete;

    // Stops the read loop; the read thread notices within one read time-out.
    void QuitReadWork();
    // One whole report (report id first). False when the port is stopped,
    // closed or the write failed. Callers serialise their report buffer.
    bool WriteReport(const uint8_t* report, size_t length);

    intptr_t handle() const { return m_Handle.load(); }
    bool running() const { return m_bRunning.load(); }
    const std::string& devicePath() const { return m_DevicePath; }
    // "mi_NN" from the USB interface number; empty when the bus has none.
    const std::string& interfaceTag() const { return m_InterfaceTag; }

    static std::string interfaceTagFor(int interfaceNumber);

private:
    HIDDevPort(std::unique_ptr<IHidDevice> device, const HidInterfaceInfo& info, ILibUsbEvent* listener,
               IInterfaceListner* owner);
    void ReadDataWork();
    int32_t ReadProtAsync();
    void closeDevice();

    std::atomic<bool> m_bRunning{true};
    std::atomic<intptr_t> m_Handle;
    // Guards the device against close while a write is in progress; reads do
    // not take it (hidapi lets one reader run beside other calls) because the
    // device is only closed by the read thread itself, after its last read.
    std::mutex m_DeviceMutex;
    std::unique_ptr<IHidDevice> m_Device;
    ILibUsbEvent* const m_Listener;
    IInterfaceListner* const m_Owner;
    // Byte 0 report id, bytes 1..64 data; only the read thread uses it.
    std::array<uint8_t, kReportSize> m_ReadBuf{};
    const std::string m_DevicePath;
    const std::string m_InterfaceTag;
};

}  // namespace kelo
