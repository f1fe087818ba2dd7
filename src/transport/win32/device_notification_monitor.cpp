// Hot-plug from the system's device-interface notifications: a hidden
// message-only window, served by a thread of its own, is registered for the
// HID class's interfaces (RegisterDeviceNotificationW) and told of each one
// that arrives or is removed.
#include <windows.h>
// After windows.h, which it relies on.
#include <dbt.h>

#include <atomic>
#include <future>
#include <iterator>
#include <string>
#include <thread>

#include "base/logging.h"
#include "platform/win32/this_module.h"
#include "platform/win32/wide_path.h"
#include "transport/hid_change_monitor.h"
#include "transport/win32/hid_class.h"
#include "transport/win32/unique_handle.h"

namespace kelo {
namespace {

constexpr const wchar_t* kWindowClass = L"KeloHidChangeMonitor";

// Auto-reset: a successful wait consumes the signal, and several signals before that wait merge
// into one.
UniqueHandle makeAutoResetEvent() { return UniqueHandle(::CreateEventW(nullptr, FALSE, FALSE, nullptr)); }

std::string lastErrorText() { return platform::systemErrorText(::GetLastError()); }

// Two threads meet here through three events: the window's thread sets m_Changed and m_Ended,
// callers of wake set m_Woken, and waitForChange turns whichever is set into its result.
class DeviceNotificationMonitor final : public IHidChangeMonitor {
public:
    // Null, with why, when the window or its registration cannot be made.
    static std::unique_ptr<DeviceNotificationMonitor> start(std::string& why) {
        // The constructor is private, which std::make_unique could not reach.
        std::unique_ptr<DeviceNotificationMonitor> monitor(new DeviceNotificationMonitor());
        if (!monitor->m_Changed || !monitor->m_Woken || !monitor->m_Ended) {
            why = lastErrorText();
            return nullptr;
        }
        std::promise<std::string> started;
        std::future<std::string> result = started.get_future();
        monitor->m_Thread = std::thread(&DeviceNotificationMonitor::serve, monitor.get(), std::move(started));
        // Blocks until serve has reported. An empty text means the window is registered; otherwise
        // the monitor is destroyed on return, which joins the thread that is already finishing.
        why = result.get();
        return why.empty() ? std::move(monitor) : nullptr;
    }

    ~DeviceNotificationMonitor() override {
        // Closing the window ends its thread's message loop.
        if (HWND window = m_Window.load()) ::PostMessageW(window, WM_CLOSE, 0, 0);
        // The thread runs on this object's members, so it must have ended before they are
        // destroyed. After a failed start m_Window is still null, nothing is posted, and the
        // thread returns by itself.
        if (m_Thread.joinable()) m_Thread.join();
    }
    DeviceNotificationMonitor(const DeviceNotificationMonitor&) = delete;
    DeviceNotificationMonitor& operator=(const DeviceNotificationMonitor&) = delete;

    Wait waitForChange() override {
        // A change first: a wake-up stays pending for the next wait.
        const HANDLE waits[] = {m_Changed.get(), m_Woken.get(), m_Ended.get()};
        // With several events set, the lowest index wins and only that one is reset. If m_Changed
        // and m_Woken are both set, this call returns Changed and the next one Woken.
        switch (::WaitForMultipleObjects(DWORD(std::size(waits)), waits, FALSE, INFINITE)) {
        case WAIT_OBJECT_0:
            return Wait::Changed;
        case WAIT_OBJECT_0 + 1:
            return Wait::Woken;
        // m_Ended stays set once the thread is gone, so later waits fail too instead of blocking
        // forever, once any pending change or wake-up has been taken.
        case WAIT_OBJECT_0 + 2:
            return failed("its window's message loop ended");
        default:
            return failed(lastErrorText());
        }
    }

    void wake() override { ::SetEvent(m_Woken.get()); }

private:
    DeviceNotificationMonitor()
        : m_Changed(makeAutoResetEvent()), m_Woken(makeAutoResetEvent()), m_Ended(makeManualResetEvent()) {}

    // The window's thread: says how the start went, then serves the window
    // until it is closed.
    void serve(std::promise<std::string> started) {
        // Window, registration and message loop share this thread because Windows delivers a
        // window's messages to the thread that created it, and only that thread may destroy it.
        std::string why;
        HDEVNOTIFY notification = nullptr;
        HWND window = createWindow(why);
        if (window) notification = registerFor(window, why);
        if (!notification) {
            if (window) ::DestroyWindow(window);
            ::SetEvent(m_Ended.get());
            started.set_value(why);
            return;
        }
        // Stored before the promise is fulfilled, so that once start returns the destructor finds
        // the window to close.
        m_Window = window;
        started.set_value({});
        MSG message;
        while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
        ::UnregisterDeviceNotification(notification);
        // After WM_CLOSE the window is already destroyed. It can still exist when GetMessageW
        // ended the loop by failing with -1.
        if (::IsWindow(window)) ::DestroyWindow(window);
        ::SetEvent(m_Ended.get());
    }

    HWND createWindow(std::string& why) {
        const HMODULE module = platform::thisModule();
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &DeviceNotificationMonitor::windowProcedure;
        windowClass.hInstance = module;
        windowClass.lpszClassName = kWindowClass;
        // The class stays registered after a monitor ends, so a later monitor in the same module
        // finds it there and uses it.
        if (!::RegisterClassExW(&windowClass) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
            why = "its window class cannot be registered: " + lastErrorText();
            return nullptr;
        }
        // HWND_MESSAGE makes it message-only: never shown, and not reached by broadcasts, which is
        // why device changes need the explicit registration. The last argument hands this object
        // to WM_NCCREATE.
        HWND window = ::CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module, this);
        if (!window) why = "its hidden window cannot be made: " + lastErrorText();
        return window;
    }

    static HDEVNOTIFY registerFor(HWND window, std::string& why) {
        DEV_BROADCAST_DEVICEINTERFACE_W filter{};
        filter.dbcc_size = sizeof filter;
        // Narrows the notifications to device interfaces, and the class GUID below to those of HID
        // devices.
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        ::HidD_GetHidGuid(&filter.dbcc_classguid);
        HDEVNOTIFY notification = ::RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
        if (!notification) why = "the HID class's notifications cannot be registered for: " + lastErrorText();
        return notification;
    }

    static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        switch (message) {
        // Arrives while CreateWindowExW is still running, so the object is attached to the window
        // before registration can bring any device change. The break leads to DefWindowProcW,
        // whose result lets creation go on.
        case WM_NCCREATE: {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
            ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
            break;
        }
        case WM_DEVICECHANGE: {
            const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
            auto* self = reinterpret_cast<DeviceNotificationMonitor*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
            // The event code is tested first because lParam points to a device header only for
            // some codes. Arrival and completed removal both just set the event; which device it
            // was is not passed on.
            if ((wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE) && self && header &&
                header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE)
                ::SetEvent(self->m_Changed.get());
            return TRUE;
        }
        // Reached from WM_CLOSE, whose default handling destroys the window. The quit message
        // posted here makes GetMessageW return 0 and ends serve's loop.
        case WM_DESTROY:
            ::PostQuitMessage(0);
            return 0;
        default:
            break;
        }
        return ::DefWindowProcW(window, message, wParam, lParam);
    }

    Wait failed(const std::string& why) {
        KLOG_WARN("usb hot-plug: the device notifications failed ({}); the receiver is searched for at a fixed pace",
                  why);
        return Wait::Failed;
    }

    UniqueHandle m_Changed;  // auto-reset, set by the window at a change
    UniqueHandle m_Woken;    // auto-reset, set by wake
    UniqueHandle m_Ended;    // manual-reset, set when the window's thread returns
    // Written once by the window's thread and read by the destructor on another; null until a
    // start has succeeded.
    std::atomic<HWND> m_Window{nullptr};
    std::thread m_Thread;
};

}  // namespace

std::unique_ptr<IHidChangeMonitor> openHidChangeMonitor() {
    std::string why;
    std::unique_ptr<IHidChangeMonitor> monitor;
    // Starting a thread can throw, for instance std::system_error when the system has none to
    // give. That becomes the same warning and null result as any other failed start.
    try {
        monitor = DeviceNotificationMonitor::start(why);
    } catch (const std::exception& e) {
        why = e.what();
    }
    if (!monitor) {
        KLOG_WARN("usb hot-plug: the device notifications cannot be had ({}); the receiver is searched for at a "
                  "fixed pace",
                  why);
        return nullptr;
    }
    KLOG_INFO("usb hot-plug: the receiver is looked for when the system reports a HID interface coming or going");
    return monitor;
}

}  // namespace kelo
