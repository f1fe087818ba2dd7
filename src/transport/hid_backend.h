#pragma once
// What the USB device manager needs from the HID layer of the OS: a list of
// the present HID interfaces, word of when they change and, per opened
// interface, timed reads and writes of reports. The system's implementation
// talks to hidraw through hidapi (and udev) on Linux (transport/posix), to
// SetupAPI and the HID class driver on Windows (transport/win32); tests use
// a scripted fake.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "transport/hid_change_monitor.h"

namespace kelo {

// Key of an interface that is not (or no longer) open.
constexpr intptr_t kInvalidHidHandle = -1;

struct HidInterfaceInfo {
    std::string path;
    uint16_t vid = 0;
    uint16_t pid = 0;
    // USB interface number of a composite device (-1 when the bus has none).
    int interfaceNumber = -1;
};

// One opened interface. Thread rules (those of hidapi): one thread may sit in
// readTimeout while another writes; close must not overlap any other call.
class IHidDevice {
public:
    virtual ~IHidDevice() = default;
    // Small positive integer handed out by the backend at open. Never reused by
    // the same backend, so a stale key can never name a newer interface.
    virtual intptr_t handle() const = 0;
    // Reads one input report's data bytes (no report id for unnumbered reports).
    // n > 0 bytes read, 0 time-out, -1 error (the device is gone or failed).
    virtual int readTimeout(uint8_t* buffer, size_t length, int milliseconds) = 0;
    // Writes one output report, report id first. n bytes written or -1.
    virtual int write(const uint8_t* buffer, size_t length) = 0;
    // OS error code of the last failed read, 0 when unknown.
    virtual int lastError() const = 0;
    // Releases the interface; later calls fail. Idempotent.
    virtual void close() = 0;
};

class IHidBackend {
public:
    virtual ~IHidBackend() = default;
    virtual std::vector<HidInterfaceInfo> enumerate() = 0;
    // Null when the interface cannot be opened.
    virtual std::unique_ptr<IHidDevice> open(const std::string& path) = 0;
    // Why the last open of path failed, as the system said it ("Permission
    // denied"); empty when not known.
    virtual std::string openFailure(const std::string& path) { (void)path; return {}; }
    // What a user can do about a receiver that cannot be opened, for the log
    // line that says so; empty when there is nothing to say.
    virtual std::string openFailureHint() const { return {}; }
    // What tells of interfaces coming and going; null when nothing does, and
    // the manager searches at its fixed pace.
    virtual std::unique_ptr<IHidChangeMonitor> watchChanges() { return nullptr; }
};

// The system's backend, the one the manager uses unless it is given another.
std::shared_ptr<IHidBackend> makeSystemHidBackend();

}  // namespace kelo
