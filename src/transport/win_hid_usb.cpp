#include "transport/win_hid_usb.h"
#include "platform/crash_handler.h"
#include "platform/library_threads.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <cstring>

#include "base/console_output.h"
#include "base/logging.h"
#include "base/scope_exit.h"
#include "wire/device_ids.h"

namespace kelo {
namespace {
using wire::kAcceptedProductIds;
using wire::kAcceptedVendorIds;
// The interface a composite receiver takes its output reports on.
constexpr const char* kWriteInterfaceTag = "mi_01";

// Keys and handles are printed as their low 32 bits.
uint32_t low32(intptr_t key) { return static_cast<uint32_t>(static_cast<uintptr_t>(key)); }
}  // namespace

WinHidUsb::WinHidUsb(std::shared_ptr<IHidBackend> backend)
    : m_Backend(std::move(backend)), m_ReadThreads(std::make_shared<ReadThreadTracker>()) {
    log::nodeLog("WinHidUsb() Finished");
}

WinHidUsb::WinHidUsb() : WinHidUsb(makeSystemHidBackend()) {}

WinHidUsb::~WinHidUsb() {
    {
        std::lock_guard<std::mutex> lock(m_StopMutex);
        m_bStopping = true;
        if (m_Changes) m_Changes->wake();
    }
    m_StopSignal.notify_all();
    m_bMonitorRunning = false;
    if (m_MonitorThread.joinable()) m_MonitorThread.join();

    InterfaceTable dropped;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        dropped.swap(m_Interfaces);
        for (auto& entry : dropped) entry.second->QuitReadWork();
    }
    dropped.clear();
    // Each read thread still calls onInterfaceQuit on its way out.
    m_ReadThreads->waitIdle();
}

bool WinHidUsb::IsAcceptedDevice(uint16_t vid, uint16_t pid) {
    auto has = [](const auto& list, uint16_t id) { return std::find(list.begin(), list.end(), id) != list.end(); };
    return has(kAcceptedVendorIds, vid) && has(kAcceptedProductIds, pid);
}

bool WinHidUsb::StartUsbWork(ILibUsbEvent* listener) {
    // The listener is in place before the monitor can enumerate.
    m_Listener = listener;
    if (!m_bMonitorRunning.exchange(true)) m_MonitorThread = std::thread([this] { UsbMonitorWork(); });
    EnableUsbWork();
    return true;
}

void WinHidUsb::EnableUsbWork() {
    KLOG_INFO("enable usb work");
    m_bConnected = false;
    m_bUsbWorkEnabled = true;
    requestSearch();
}

void WinHidUsb::DisableUsbWork() {
    KLOG_INFO("disable usb work");
    m_bUsbWorkEnabled = false;
    size_t count = 0;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        for (auto& [key, port] : m_Interfaces) {
            consolePrintf("QuitReadWork %d\n", static_cast<int>(low32(key)));
            port->QuitReadWork();
        }
        m_Vid = 0;
        m_Pid = 0;
        count = m_Interfaces.size();
    }
    KLOG_INFO("disable usb work over interface size: {}", count);
}

bool WinHidUsb::IsUsbConnected() { return m_bConnected; }

UsbIds WinHidUsb::GetUsbIds() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return {m_Vid, m_Pid};
}

size_t WinHidUsb::GetInterfaceCount() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Interfaces.size();
}

bool WinHidUsb::monitorSleep(int milliseconds) {
    std::unique_lock<std::mutex> lock(m_StopMutex);
    return !m_StopSignal.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return m_bStopping; });
}

bool WinHidUsb::awaitChange(IHidChangeMonitor& changes) {
    const IHidChangeMonitor::Wait result = changes.waitForChange();
    if (result == IHidChangeMonitor::Wait::Changed) m_bSearchDue = true;
    std::lock_guard<std::mutex> lock(m_StopMutex);
    return result != IHidChangeMonitor::Wait::Failed && !m_bStopping;
}

void WinHidUsb::setChangeMonitor(IHidChangeMonitor* changes) {
    std::lock_guard<std::mutex> lock(m_StopMutex);
    m_Changes = changes;
    // A destruction that came first found nothing to wake.
    if (changes && m_bStopping) changes->wake();
}

void WinHidUsb::requestSearch() {
    m_bSearchDue = true;
    std::lock_guard<std::mutex> lock(m_StopMutex);
    if (m_Changes) m_Changes->wake();
}

void WinHidUsb::UsbMonitorWork() {
    platform::ensureAltStackForThisThread();
    platform::LibraryThreadMark libraryThread;
    std::unique_ptr<IHidChangeMonitor> changes = m_Backend->watchChanges();
    setChangeMonitor(changes.get());
    while (m_bMonitorRunning) {
        // With a change monitor only when asked; without one at every look.
        if (m_bUsbWorkEnabled && !m_bConnected && (!changes || m_bSearchDue.exchange(false))) {
            if (!monitorSleep(kSearchDelayMs)) break;
            searchOnce();
        }
        if (!changes) {
            if (!monitorSleep(kMonitorPeriodMs)) break;
        } else if (!awaitChange(*changes)) {
            // Destroyed, or the monitor failed: the fixed pace from now on.
            setChangeMonitor(nullptr);
            changes.reset();
            if (!monitorSleep(0)) break;
        }
    }
    setChangeMonitor(nullptr);
}

void WinHidUsb::searchOnce() {
    DeferredClientEvents connectEvents;
    std::optional<uint64_t> place;
    try {
        std::lock_guard<std::mutex> notify(m_NotifyMutex);
        // A DisableUsbWork during the enumeration has stopped the new
        // ports: it is not reported as a connection.
        if (EnumHidInterfaces() && m_bUsbWorkEnabled) {
            if (SelectWriteInterface()) {
                consolePrintf("Write Handle is %08X\n", low32(m_WriteKey.load()));
            }
            UsbIds ids = GetUsbIds();
            place = m_ConnectionEvents.take();
            if (ILibUsbEvent* listener = m_Listener.load()) listener->onUsbConnected(ids.vid, ids.pid);
        }
    } catch (const std::exception& e) {
        KLOG_ERROR("usb enumeration failed: {}", e.what());
    }
    if (place) m_ConnectionEvents.deliverInTurn(*place, connectEvents);
}

bool WinHidUsb::EnumHidInterfaces() {
    InterfaceTable dropped;
    bool connected = false;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Ports of an earlier enumeration would otherwise keep reading beside
        // the new ones and deliver every report twice.
        dropped.swap(m_Interfaces);
        for (auto& entry : dropped) entry.second->QuitReadWork();
        // Checked under the table lock: a DisableUsbWork that came first wins.
        if (!m_bUsbWorkEnabled) return false;

        ILibUsbEvent* listener = m_Listener.load();
        // hidraw lists one entry per top-level collection, all on the same
        // node; a node opened twice would deliver every report twice.
        std::set<std::string> opened;
        for (const HidInterfaceInfo& info : m_Backend->enumerate()) {
            if (!IsAcceptedDevice(info.vid, info.pid)) continue;
            if (!opened.insert(info.path).second) continue;
            std::unique_ptr<IHidDevice> device = m_Backend->open(info.path);
            if (!device) {
                // Said once per node: a receiver the system keeps closed (on
                // Linux a missing udev rule) would otherwise silently never
                // appear.
                if (m_UnopenedReported.insert(info.path).second) {
                    const std::string why = m_Backend->openFailure(info.path);
                    const std::string hint = m_Backend->openFailureHint();
                    KLOG_WARN("receiver {:04x}:{:04x} at {} cannot be opened: {}{}{}", info.vid, info.pid, info.path,
                              why.empty() ? "reason unknown" : why, hint.empty() ? "" : "; ", hint);
                }
                continue;
            }
            m_UnopenedReported.erase(info.path);
            m_Vid = info.vid;
            m_Pid = info.pid;
            const intptr_t key = device->handle();
            consolePrintf("Add Interface VID:%04X DevPID:%04X Handle:%08X\n", info.vid, info.pid, low32(key));
            m_Interfaces[key] = HIDDevPort::create(std::move(device), info, listener, this, m_ReadThreads);
        }
        connected = !m_Interfaces.empty();
        m_bConnected = connected;
    }
    return connected;
}

bool WinHidUsb::SelectWriteInterface() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Interfaces.empty()) return false;
    if (m_Interfaces.size() == 1) {
        m_WriteKey = m_Interfaces.begin()->first;
        return true;
    }
    for (const auto& [key, port] : m_Interfaces) {
        if (port->interfaceTag() == kWriteInterfaceTag) {
            m_WriteKey = key;
            return true;
        }
    }
    return false;
}

bool WinHidUsb::WriteData(const uint8_t* data, int32_t length) {
    // A report holds 64 data bytes; anything longer would overrun it.
    if (!data || length < 0 || static_cast<size_t>(length) > HIDDevPort::kReportDataSize) return false;
    if (!m_bConnected) return false;
    std::shared_ptr<HIDDevPort> port;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        auto it = m_Interfaces.find(m_WriteKey.load());
        if (it == m_Interfaces.end()) return false;
        port = it->second;
    }
    if (port->handle() == kInvalidHidHandle) return false;
    std::lock_guard<std::mutex> lock(m_WriteMutex);
    m_WriteBuf.fill(0);
    std::memcpy(m_WriteBuf.data() + 1, data, static_cast<size_t>(length));
    return port->WriteReport(m_WriteBuf.data(), m_WriteBuf.size());
}

void WinHidUsb::onInterfaceQuit(intptr_t key) {
    DeferredClientEvents disconnectEvents;
    uint64_t place = 0;
    {
        std::lock_guard<std::mutex> notify(m_NotifyMutex);
        InterfaceTable dropped;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            if (m_Interfaces.find(key) == m_Interfaces.end()) return;
            // One failed interface means the receiver is gone: stop its siblings too.
            dropped.swap(m_Interfaces);
            for (auto& entry : dropped) entry.second->QuitReadWork();
            m_bConnected = false;
            m_Vid = 0;
            m_Pid = 0;
        }
        place = m_ConnectionEvents.take();
        // m_NotifyMutex keeps the monitor from reporting a new connection before
        // this disconnection has been delivered.
        if (ILibUsbEvent* listener = m_Listener.load()) listener->onUsbDisConnecte();
    }
    // The receiver may still be listed (a read failed): searched for again.
    requestSearch();
    m_ConnectionEvents.deliverInTurn(place, disconnectEvents);
}

void WinHidUsb::ConnectionEventOrder::deliverInTurn(uint64_t place, DeferredClientEvents& events) {
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_TurnPassed.wait(lock, [&] { return m_Delivered == place; });
    }
    ScopeExit passTurn([this] {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            ++m_Delivered;
        }
        m_TurnPassed.notify_all();
    });
    events.deliver();
}

}  // namespace kelo
