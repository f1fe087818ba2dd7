#pragma once
// A scripted HID layer for the USB manager: interfaces that can be plugged and
// unplugged, reports queued to open devices, failing reads, recorded writes.
// It also counts misuse that hidapi would not survive (close during a read or
// write, calls after close, two readers, a report buffer changed mid-write).
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kelo/kelo_interfaces.h"
#include "support/fake_change_monitor.h"
#include "transport/hid_backend.h"

namespace kelo::test {

using UsbReport = std::array<uint8_t, 64>;

// A report whose first data byte is `first`, the rest filled with `fill`.
UsbReport makeReport(uint8_t first, uint8_t fill = 0x5A);

class FakeHidBackend final : public IHidBackend {
public:
    FakeHidBackend();
    ~FakeHidBackend() override;

    // Makes an interface present; returns its path.
    std::string plug(uint16_t vid, uint16_t pid, int interfaceNumber);
    // Gone from enumeration; reads and writes of its open devices fail.
    void unplug(const std::string& path);
    void unplugAll();
    // Listed again under the same path (a receiver plugged back in).
    void replug(const std::string& path);
    // The open devices of the path fail their reads; it stays listed.
    void failReads(const std::string& path);
    void setOpenFails(const std::string& path, bool fails);
    // Listed `collections` times, as hidraw lists a node once per top-level
    // collection.
    void setCollections(const std::string& path, int collections);
    // Queued to every open device of the path, as hidraw copies input reports
    // to every open file. `length` data bytes reach the reader.
    void pushReport(const std::string& path, const UsbReport& report, size_t length = 64);

    // Whole reports written (report id first), in order.
    std::vector<std::vector<uint8_t>> writes(const std::string& path) const;
    int openDevices(const std::string& path) const;  // open now
    int opens(const std::string& path) const;        // ever opened
    int openDevicesTotal() const;
    int enumerations() const;
    int violations() const;

    // Changes are told through monitor from now on (none by default: the
    // manager searches at its fixed pace).
    void setChangeMonitor(std::shared_ptr<FakeChangeMonitor> monitor);

    std::vector<HidInterfaceInfo> enumerate() override;
    std::unique_ptr<IHidDevice> open(const std::string& path) override;
    // hidraw's: the access rule.
    std::string openFailureHint() const override {
        return "a normal user needs the udev rule of packaging/udev (docs/usb.md)";
    }
    std::unique_ptr<IHidChangeMonitor> watchChanges() override;

    struct State;

private:
    std::shared_ptr<State> m_State;
    std::shared_ptr<FakeChangeMonitor> m_Monitor;  // set before the manager starts
};

// Records what the manager reports; flags overlapping connect/disconnect calls.
class RecordingUsbListener final : public ILibUsbEvent {
public:
    enum class Kind { eConnected, eDisconnected };
    struct Event {
        Kind kind;
        uint16_t vid;
        uint16_t pid;
    };

    void onUsbConnected(uint16_t vid, uint16_t pid) override;
    void onUsbDisConnecte() override;
    void onLibUsbNewData(const unsigned char* data) override;

    int connects() const;
    int disconnects() const;
    std::vector<Event> events() const;
    std::vector<Kind> kinds() const;  // of the events
    std::vector<UsbReport> reports() const;
    size_t reportCount() const;
    int overlaps() const { return m_Overlaps.load(); }

    // Runs inside onUsbDisConnecte / onLibUsbNewData (re-entrancy tests).
    std::function<void()> whileDisconnecting;
    std::function<void()> whileDelivering;

private:
    void enter();
    void leave();
    mutable std::mutex m_Mutex;
    std::vector<Event> m_Events;
    std::vector<UsbReport> m_Reports;
    std::atomic<int> m_InCall{0};
    std::atomic<int> m_Overlaps{0};
};

// Polls until pred holds or the deadline passes; returns pred's last value.
bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds deadline = std::chrono::seconds(10));

}  // namespace kelo::test
