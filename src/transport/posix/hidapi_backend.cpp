/*
 * Lists, opens and reads HID devices through hidapi, which is initialised on first use by
 * whichever of enumerate or open comes first. An opened path becomes a device object that owns its
 * hidapi handle and carries a number from the backend's counter. Errors are kept beside the calls
 * that met them: a device remembers the errno of its last failed read, the backend a text for each
 * path that failed to open. Hot-plug changes come from the separate system monitor.
 */
#include "transport/posix/hidapi_backend.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include <hidapi.h>

#include "base/logging.h"

namespace kelo {
namespace {

std::string narrowPath(const char* path) { return path ? std::string(path) : std::string(); }

// The result of the one hid_init call holds for the rest of the process, so a failure is not
// retried. Threads arriving during it wait in call_once, and only the one that ran it logs.
bool initHidapiOnce() {
    static std::once_flag once;
    static bool ready = false;
    bool first = false;
    std::call_once(once, [&first] {
        ready = hid_init() == 0;
        first = true;
    });
    if (first && !ready) KLOG_ERROR("hid_init failed");
    return ready;
}

class HidapiDevice final : public IHidDevice {
public:
    HidapiDevice(hid_device* device, intptr_t handle) : m_Device(device), m_Handle(handle) {}
    ~HidapiDevice() override { close(); }

    intptr_t handle() const override { return m_Handle; }

    int readTimeout(uint8_t* buffer, size_t length, int milliseconds) override {
        if (!m_Device) return -1;
        // Cleared first so that a failure which sets no errno is recorded as 0 rather than as some
        // earlier call's error. A timeout returns 0 and leaves m_LastError alone.
        errno = 0;
        int n = hid_read_timeout(m_Device, buffer, length, milliseconds);
        if (n < 0) m_LastError.store(errno, std::memory_order_relaxed);
        return n;
    }

    int write(const uint8_t* buffer, size_t length) override {
        if (!m_Device) return -1;
        return hid_write(m_Device, buffer, length);
    }

    int lastError() const override { return m_LastError.load(std::memory_order_relaxed); }

    void close() override {
        if (!m_Device) return;
        hid_close(m_Device);
        // Nulling the pointer makes a second close, such as the destructor's, do nothing, and
        // later reads and writes return -1.
        m_Device = nullptr;
    }

private:
    // Only touched by close, which the caller never overlaps with other calls.
    hid_device* m_Device;
    const intptr_t m_Handle;
    std::atomic<int> m_LastError{0};
};

class HidapiBackend final : public IHidBackend {
public:
    std::vector<HidInterfaceInfo> enumerate() override {
        std::vector<HidInterfaceInfo> result;
        if (!initHidapiOnce()) return result;
        // Zero for vendor and product matches every HID device. The strings are copied into result
        // before the list is freed.
        hid_device_info* list = hid_enumerate(0, 0);
        for (hid_device_info* info = list; info; info = info->next) {
            result.push_back({narrowPath(info->path), info->vendor_id, info->product_id, info->interface_number});
        }
        hid_free_enumeration(list);
        return result;
    }

    std::unique_ptr<IHidDevice> open(const std::string& path) override {
        if (!initHidapiOnce()) return nullptr;
        errno = 0;
        hid_device* device = hid_open_path(path.c_str());
        if (!device) {
            // hidapi's hidraw backend fails with the open(2) errno in place.
            const int error = errno;
            // errno was copied before this lock, since locking and the map insertion may change
            // it.
            std::lock_guard<std::mutex> lock(m_FailureMutex);
            m_LastFailure[path] = error ? std::strerror(error) : std::string();
            return nullptr;
        }
        return std::make_unique<HidapiDevice>(device, m_NextHandle.fetch_add(1));
    }

    std::string openFailure(const std::string& path) override {
        std::lock_guard<std::mutex> lock(m_FailureMutex);
        auto it = m_LastFailure.find(path);
        // An empty answer means either no recorded failure for this path or one that came without
        // an errno.
        return it == m_LastFailure.end() ? std::string() : it->second;
    }

    std::string openFailureHint() const override {
        return "a normal user needs the udev rule of packaging/udev (docs/usb.md)";
    }

    std::unique_ptr<IHidChangeMonitor> watchChanges() override { return openHidChangeMonitor(); }

private:
    // The first device opened gets 1, the next 2; numbers are unique within one backend object
    // only.
    std::atomic<intptr_t> m_NextHandle{1};
    std::mutex m_FailureMutex;
    std::map<std::string, std::string> m_LastFailure;
};

}  // namespace

std::shared_ptr<IHidBackend> makeHidapiBackend() { return std::make_shared<HidapiBackend>(); }

std::shared_ptr<IHidBackend> makeSystemHidBackend() { return makeHidapiBackend(); }

}  // namespace kelo
