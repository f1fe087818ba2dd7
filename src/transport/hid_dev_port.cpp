#include "transport/hid_dev_port.h"
#include "platform/crash_handler.h"
#include "platform/library_threads.h"

#include <thread>

#include <fmt/format.h>

#include "base/console_output.h"
#include "base/logging.h"
#include "base/scope_exit.h"

namespace kelo {

void ReadThreadTracker::begin() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    ++m_Running;
}

void ReadThreadTracker::end() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (--m_Running == 0) m_Idle.notify_all();
}

void ReadThreadTracker::waitIdle() {
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Idle.wait(lock, [this] { return m_Running == 0; });
}

int ReadThreadTracker::running() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Running;
}

std::string HIDDevPort::interfaceTagFor(int interfaceNumber) {
    if (interfaceNumber < 0) return {};
    return fmt::format("mi_{:02d}", interfaceNumber);
}

HIDDevPort::HIDDevPort(std::unique_ptr<IHidDevice> device, const HidInterfaceInfo& info, ILibUsbEvent* listener,
                       IInterfaceListner* owner)
    : m_Handle(device->handle()),
      m_Device(std::move(device)),
      m_Listener(listener),
      m_Owner(owner),
      m_DevicePath(info.path),
      m_InterfaceTag(interfaceTagFor(info.interfaceNumber)) {}

std::shared_ptr<HIDDevPort> HIDDevPort::create(std::unique_ptr<IHidDevice> device, const HidInterfaceInfo& info,
                                               ILibUsbEvent* listener, IInterfaceListner* owner,
                                               std::shared_ptr<ReadThreadTracker> tracker) {
    std::shared_ptr<HIDDevPort> port(new HIDDevPort(std::move(device), info, listener, owner));
    tracker->begin();
    try {
        std::thread([self = port, tracker]() mutable {
            // The port (and with it the device) may be released here, so the
            // count drops only after this thread is done with it; also when
            // client code ends the thread (pthread_exit, cancellation).
            ScopeExit done([&] {
                self.reset();
                tracker->end();
            });
            try {
                self->ReadDataWork();
            } catch (const std::exception& e) {
                KLOG_ERROR("read thread ended by exception: {}", e.what());
            }
        }).detach();
    } catch (...) {
        tracker->end();
        throw;
    }
    return port;
}

HIDDevPort::~HIDDevPort() { closeDevice(); }

void HIDDevPort::closeDevice() {
    std::lock_guard<std::mutex> lock(m_DeviceMutex);
    if (!m_Device) return;
    m_Device->close();
    m_Device.reset();
}

void HIDDevPort::QuitReadWork() {
    // The key goes first: a read thread that sees the loop stopped must also
    // see that it was stopped, or it would report a quit and the manager
    // would send a disconnection that a stop never sends.
    m_Handle = kInvalidHidHandle;
    m_bRunning = false;
}

bool HIDDevPort::WriteReport(const uint8_t* report, size_t length) {
    std::lock_guard<std::mutex> lock(m_DeviceMutex);
    if (!m_Device || m_Handle.load() == kInvalidHidHandle) return false;
    return m_Device->write(report, length) >= 0;
}

void HIDDevPort::ReadDataWork() {
    platform::ensureAltStackForThisThread();
    platform::LibraryThreadMark libraryThread;
    while (m_bRunning) ReadProtAsync();
    consolePrintf("ReadDataWork End Thread \n");
    // hidapi must not close a device while it is being read: this thread is
    // the only reader and its last read has returned.
    closeDevice();
    m_Owner->onInterfaceQuit(m_Handle.load());
}

int32_t HIDDevPort::ReadProtAsync() {
    if (m_Handle.load() == kInvalidHidHandle) {
        KLOG_WARN("Read Invalid Handle");
        return eStopped;
    }
    m_ReadBuf.fill(0);
    // hidraw hands unnumbered reports over without their report id, so the
    // data bytes land behind the id byte, exactly as a full report would.
    int n = m_Device->readTimeout(m_ReadBuf.data() + 1, kReportDataSize, kReadTimeoutMs);
    if (!m_bRunning) return eStopped;
    if (n < 0) {
        m_bRunning = false;
        KLOG_WARN("ReadProtAsync LastError: {} \n", m_Device->lastError());
        return eReadError;
    }
    if (n == 0) return eReadTimeOut;
    if (m_ReadBuf[1] != 0) {
        if (m_Listener) m_Listener->onLibUsbNewData(m_ReadBuf.data() + 1);
        return eDelivered;
    }
    KLOG_WARN("ReadProtAsync eNoNewData");
    return eNoNewData;
}

}  // namespace kelo
