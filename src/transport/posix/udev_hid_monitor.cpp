// Hot-plug from udev's netlink monitor: hidraw devices coming and going. With
// the udev daemon running its events are taken (they come once the daemon's
// rules, the receiver's access rule among them, have been applied); without
// it the kernel's own, when they reach this process.
#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>

#include "base/logging.h"
#include "transport/hid_change_monitor.h"

namespace kelo {
namespace {

constexpr const char* kSubsystem = "hidraw";
constexpr int kWaitWithoutBound = -1;

// The kernel sends its device events into the network namespaces of the
// initial user namespace only; a process in another one never gets them.
bool inInitialUserNamespace() {
    std::ifstream map("/proc/self/uid_map");
    long long inside = -1, outside = -1, count = 0;
    map >> inside >> outside >> count;
    return inside == 0 && outside == 0 && count == 4294967295LL;
}

class UdevHidMonitor final : public IHidChangeMonitor {
public:
    UdevHidMonitor(udev* context, udev_monitor* monitor, int wakeFd)
        : m_Udev(context), m_Monitor(monitor), m_WakeFd(wakeFd) {}
    ~UdevHidMonitor() override {
        udev_monitor_unref(m_Monitor);
        udev_unref(m_Udev);
        ::close(m_WakeFd);
    }
    UdevHidMonitor(const UdevHidMonitor&) = delete;
    UdevHidMonitor& operator=(const UdevHidMonitor&) = delete;

    Wait waitForChange() override {
        pollfd waits[2] = {{udev_monitor_get_fd(m_Monitor), POLLIN, 0}, {m_WakeFd, POLLIN, 0}};
        for (;;) {
            if (::poll(waits, 2, kWaitWithoutBound) < 0) {
                if (errno == EINTR) continue;
                return failed(std::strerror(errno));
            }
            if (waits[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return failed("its socket was closed");
            // A change first: a wake-up stays pending for the next wait.
            if ((waits[0].revents & POLLIN) && takeEvents() > 0) return Wait::Changed;
            if (waits[1].revents & POLLIN) {
                uint64_t count = 0;
                if (::read(m_WakeFd, &count, sizeof count) < 0 && errno != EAGAIN) return failed(std::strerror(errno));
                return Wait::Woken;
            }
        }
    }

    void wake() override {
        const uint64_t one = 1;
        // Fails only when the count is full, and then a wake-up is pending anyway.
        [[maybe_unused]] const ssize_t written = ::write(m_WakeFd, &one, sizeof one);
    }

private:
    // The hidraw events waiting, without blocking. The kernel's events are
    // matched here rather than in the socket, so others may have woken us.
    int takeEvents() {
        int taken = 0;
        while (udev_device* device = udev_monitor_receive_device(m_Monitor)) {
            const char* subsystem = udev_device_get_subsystem(device);
            taken += subsystem && std::strcmp(subsystem, kSubsystem) == 0;
            udev_device_unref(device);
        }
        return taken;
    }

    Wait failed(const char* why) {
        KLOG_WARN("usb hot-plug: the udev monitor failed ({}); the receiver is searched for at a fixed pace", why);
        return Wait::Failed;
    }

    udev* const m_Udev;
    udev_monitor* const m_Monitor;
    const int m_WakeFd;
};

}  // namespace

std::unique_ptr<IHidChangeMonitor> openHidChangeMonitor() {
    udev* context = udev_new();
    if (!context) {
        KLOG_WARN("usb hot-plug: no udev ({}); the receiver is searched for at a fixed pace", std::strerror(errno));
        return nullptr;
    }
    udev_queue* queue = udev_queue_new(context);
    const bool daemon = queue && udev_queue_get_udev_is_active(queue);
    udev_queue_unref(queue);
    if (!daemon && !inInitialUserNamespace()) {
        KLOG_INFO("usb hot-plug: neither the udev daemon's nor the kernel's device events reach this process; "
                  "the receiver is searched for at a fixed pace");
        udev_unref(context);
        return nullptr;
    }
    udev_monitor* monitor = udev_monitor_new_from_netlink(context, daemon ? "udev" : "kernel");
    const bool listening = monitor && udev_monitor_filter_add_match_subsystem_devtype(monitor, kSubsystem, nullptr) >= 0 &&
                           udev_monitor_enable_receiving(monitor) >= 0;
    const int error = errno;
    const int wakeFd = listening ? ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1;
    if (wakeFd < 0) {
        KLOG_WARN("usb hot-plug: the udev monitor cannot be started ({}); the receiver is searched for at a fixed pace",
                  std::strerror(listening ? errno : error));
        udev_monitor_unref(monitor);
        udev_unref(context);
        return nullptr;
    }
    KLOG_INFO("usb hot-plug: the receiver is looked for when {} reports a hidraw device coming or going",
              daemon ? "udev" : "the kernel");
    return std::make_unique<UdevHidMonitor>(context, monitor, wakeFd);
}

}  // namespace kelo
