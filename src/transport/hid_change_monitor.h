#pragma once
// Tells the USB device manager when HID interfaces may have come or gone, so
// that it enumerates on a change instead of at a fixed pace. On Linux it is
// udev's netlink monitor (transport/posix), on Windows the device-interface
// notifications of a hidden window (transport/win32); the manager searches at
// its fixed pace where the system has none.
#include <memory>

namespace kelo {

class IHidChangeMonitor {
public:
    enum class Wait {
        Changed,  // a HID interface was added or removed
        Woken,    // wake() was called
        Failed,   // the monitor stopped working (logged); it is not waited on again
    };

    virtual ~IHidChangeMonitor() = default;
    // Blocks until one of the above.
    virtual Wait waitForChange() = 0;
    // From any thread: ends the wait going on, or else the next one, with
    // Woken.
    virtual void wake() = 0;
};

// The system's monitor of HID interfaces; null (logged) where there is
// none or it cannot be started.
std::unique_ptr<IHidChangeMonitor> openHidChangeMonitor();

}  // namespace kelo
