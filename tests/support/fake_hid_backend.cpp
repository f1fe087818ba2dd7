/*
 * Simulates HID interfaces and the devices opened on them, and records what a USB listener is
 * told. Tests change the interfaces or queue reports through the backend, while device objects
 * read and write against the same shared state under one mutex. A blocked read is woken through a
 * condition variable when a report or failure arrives. Wrong use, such as closing during a read,
 * is counted rather than stopped, so a test checks the count at the end.
 */
#include "support/fake_hid_backend.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <thread>

namespace kelo::test {

UsbReport makeReport(uint8_t first, uint8_t fill) {
    UsbReport report;
    report.fill(fill);
    report[0] = first;
    return report;
}

// Held by shared pointer from the backend and from each device object, so a device can still be
// closed after the backend is gone.
struct FakeHidBackend::State {
    struct Interface {
        std::string path;
        uint16_t vid = 0;
        uint16_t pid = 0;
        int interfaceNumber = -1;
        bool present = true;
        bool openFails = false;
        int collections = 1;
        int opens = 0;
        std::vector<std::vector<uint8_t>> writes;
    };
    // One entry per successful open, so two opens of one path have separate queues. Entries are
    // marked closed but not erased, which keeps the lookup by handle valid for late calls.
    struct Device {
        std::string path;
        std::deque<std::vector<uint8_t>> queue;
        bool failed = false;
        bool closed = false;
        int readers = 0;
        int writers = 0;
    };

    mutable std::mutex mutex;
    // Shared by the readers of all devices, hence notify_all: each woken reader rechecks its own
    // device and goes back to waiting if nothing changed there.
    std::condition_variable changed;
    std::vector<Interface> interfaces;  // in plug order
    std::map<intptr_t, Device> devices;
    intptr_t nextHandle = 1;
    int enumerations = 0;
    int violations = 0;

    // The caller must hold the mutex for as long as it uses the result, because plugging another
    // interface may reallocate the vector.
    Interface* find(const std::string& path) {
        for (auto& i : interfaces)
            if (i.path == path) return &i;
        return nullptr;
    }
    template <typename F>
    void forOpen(const std::string& path, F&& f) {
        for (auto& [handle, device] : devices)
            if (device.path == path && !device.closed) f(device);
    }
};

namespace {
class FakeHidDevice final : public IHidDevice {
public:
    FakeHidDevice(std::shared_ptr<FakeHidBackend::State> state, intptr_t handle)
        : m_State(std::move(state)), m_Handle(handle) {}
    ~FakeHidDevice() override { close(); }

    intptr_t handle() const override { return m_Handle; }

    // Returns the number of bytes copied, 0 on timeout, or -1 on failure or use after close.
    // Waiting releases the mutex, so other calls can reach the device meanwhile; the reference
    // stays valid because inserting into a std::map doesn't move its elements.
    int readTimeout(uint8_t* buffer, size_t length, int milliseconds) override {
        std::unique_lock<std::mutex> lock(m_State->mutex);
        auto& device = m_State->devices.at(m_Handle);
        if (device.closed) return misuse();
        // A second reader is counted but still goes on to wait.
        if (device.readers > 0) ++m_State->violations;
        ++device.readers;
        m_State->changed.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                  [&] { return device.failed || !device.queue.empty(); });
        --device.readers;
        // Failure is tested before the queue, so reports still waiting when a device is unplugged
        // are not delivered.
        if (device.failed) {
            m_LastError = ENODEV;
            return -1;
        }
        if (device.queue.empty()) return 0;
        std::vector<uint8_t> report = std::move(device.queue.front());
        device.queue.pop_front();
        // A report longer than the buffer is cut and its rest lost: with a length of 32, a 64-byte
        // report yields 32 bytes and the next read starts at the next report.
        size_t n = std::min(length, report.size());
        std::memcpy(buffer, report.data(), n);
        return static_cast<int>(n);
    }

    int write(const uint8_t* buffer, size_t length) override {
        // The snapshot is compared with the caller's buffer after the yield; a difference means
        // somebody changed the buffer during the write. The snapshot is also what gets recorded.
        std::vector<uint8_t> before(buffer, buffer + length);
        {
            std::lock_guard<std::mutex> lock(m_State->mutex);
            auto& device = m_State->devices.at(m_Handle);
            if (device.closed) return misuse();
            if (device.failed) return -1;
            // The count stays raised while the mutex is released below, which lets a concurrent
            // write or close see that this write is in progress.
            if (++device.writers > 1) ++m_State->violations;
        }
        // Give a second writer of the same buffer the chance to show itself.
        std::this_thread::yield();
        std::lock_guard<std::mutex> lock(m_State->mutex);
        auto& device = m_State->devices.at(m_Handle);
        --device.writers;
        if (!std::equal(before.begin(), before.end(), buffer)) ++m_State->violations;
        if (auto* iface = m_State->find(device.path)) iface->writes.push_back(before);
        return static_cast<int>(length);
    }

    int lastError() const override { return m_LastError; }

    // Closing twice is harmless and not a violation, so the destructor can call this after an
    // explicit close.
    void close() override {
        std::lock_guard<std::mutex> lock(m_State->mutex);
        auto& device = m_State->devices.at(m_Handle);
        if (device.closed) return;
        if (device.readers > 0 || device.writers > 0) ++m_State->violations;
        device.closed = true;
        m_State->changed.notify_all();
    }

private:
    // Changes the shared count without locking, so the caller must already hold the mutex.
    int misuse() {
        ++m_State->violations;
        return -1;
    }
    std::shared_ptr<FakeHidBackend::State> m_State;
    const intptr_t m_Handle;
    std::atomic<int> m_LastError{0};
};
}  // namespace

FakeHidBackend::FakeHidBackend() : m_State(std::make_shared<State>()) {}
FakeHidBackend::~FakeHidBackend() = default;

std::string FakeHidBackend::plug(uint16_t vid, uint16_t pid, int interfaceNumber) {
    std::lock_guard<std::mutex> lock(m_State->mutex);
    State::Interface iface;
    // Interfaces are not removed from the list, so its size gives an unused number: the first path
    // ends in 0, the third in 2, even if the first was unplugged in between.
    iface.path = "/dev/hidraw" + std::to_string(m_State->interfaces.size());
    iface.vid = vid;
    iface.pid = pid;
    iface.interfaceNumber = interfaceNumber;
    m_State->interfaces.push_back(iface);
    return iface.path;
}

// Devices open at this moment stay failed for good. Replugging only makes the path available
// again, and the user has to open a new device.
void FakeHidBackend::unplug(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_State->mutex);
    if (auto* iface = m_State->find(path)) iface->present = false;
    m_State->forOpen(path, [](State::Device& d) { d.failed = true; });
    m_State->changed.notify_all();
}

void FakeHidBackend::unplugAll() {
    // Paths are collected first because unplug takes the same non-recursive mutex; calling it with
    // the lock held would deadlock.
    std::vector<std::string> paths;
    {
        std::lock_guard<std::mutex> lock(m_State->mutex);
        for (auto& i : m_State->interfaces) paths.push_back(i.path);
    }
    for (auto& p : paths) unplug(p);
}

void FakeHidBackend::replug(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_State->mutex);
    if (auto* iface = m_State->find(path)) iface->present = true;
}

// The interface remains present, so a later open of the same path gives a working device.
void FakeHidBackend::failReads(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_State->mutex);
    m_State->forOpen(path, [](State::Device& d) { d.failed = true; });
    m_State->changed.notify_all();
}

void FakeHidBackend::setOpenFails(const std::string& path, bool fails) {
    std::lock_guard<std::mutex> lock(m_State->mutex);
    if (auto* iface = m_State->find(path)) iface->openFails = fails;
}

// Each open device gets its own copy. With no device open on the path the report is lost, not kept
// for a later open. Lengths above 64 are cut to 64.
void FakeHidBackend::pushReport(const std::string& path, const UsbReport& report, size_t length) {
    std::lock_guard<std::mutex> lock(m_State->mutex);
    std::vector<uint8_t> bytes(report.begin(), report.begin() + std::min(length, report.size()));
    m_State->forOpen(path, [&](State::Device& d) { d.queue.push_back(bytes); });
    m_State->changed.notify_all();
}

std::vector<std::vector<uint8_t>> FakeHidBackend::writes(const std::string& path) const {
    std::lock_guard<std::mutex> lock(m_State->mutex);
    auto* iface = m_State->find(path);
    return iface ? iface->writes : std::vector<std::vector<uint8_t>>{};
}

int FakeHidBackend::openDevices(const std::string& path) const {
    std::lock_guard<std::mutex> lock(m_State->mutex);
    int n = 0;
    m_State->forOpen(path, [&](State::Device&) { ++n; });
    return n;
}

int FakeHidBackend::opens(const std::string& path) const {
    std::lock_guard<std::mutex> lock(m_State->mutex);
    auto* iface = m_State->find(path);
    return iface ? iface->opens : 0;
}

int FakeHidBackend::openDevicesTotal() const {
    std::lock_guard<std::mutex> lock(m_State->mutex);
    return static_cast<int>(std::count_if(m_State->devices.begin(), m_State->devices.end(),
                                          [](const auto& d) { return !d.second.closed; }));
}

int FakeHidBackend::enumerations() const {
    std::lock_guard<std::mutex> lock(m_State->mutex);
    return m_State->enumerations;
}

int FakeHidBackend::violations() const {
    std::lock_guard<std::mutex> lock(m_State->mutex);
    return m_State->violations;
}

void FakeHidBackend::setCollections(const std::string& path, int collections) {
    std::lock_guard<std::mutex> lock(m_State->mutex);
    if (auto* iface = m_State->find(path)) iface->collections = collections;
}

std::vector<HidInterfaceInfo> FakeHidBackend::enumerate() {
    std::lock_guard<std::mutex> lock(m_State->mutex);
    ++m_State->enumerations;
    std::vector<HidInterfaceInfo> list;
    // An interface with two collections gives two identical entries, while an absent one gives
    // none.
    for (auto& i : m_State->interfaces)
        for (int c = 0; i.present && c < i.collections; ++c) list.push_back({i.path, i.vid, i.pid, i.interfaceNumber});
    return list;
}

std::unique_ptr<IHidDevice> FakeHidBackend::open(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_State->mutex);
    auto* iface = m_State->find(path);
    // An unknown, unplugged or deliberately failing path gives null and doesn't count as an open.
    if (!iface || !iface->present || iface->openFails) return nullptr;
    ++iface->opens;
    intptr_t handle = m_State->nextHandle++;
    // Indexing the map creates the entry, which the new device then finds by its handle.
    m_State->devices[handle].path = path;
    return std::make_unique<FakeHidDevice>(m_State, handle);
}

void FakeHidBackend::setChangeMonitor(std::shared_ptr<FakeChangeMonitor> monitor) { m_Monitor = std::move(monitor); }

std::unique_ptr<IHidChangeMonitor> FakeHidBackend::watchChanges() {
    return m_Monitor ? m_Monitor->handOver() : nullptr;
}

void RecordingUsbListener::enter() {
    // fetch_add returns the earlier value, so a call that enters while another is inside sees at
    // least 1 and counts as an overlap.
    if (m_InCall.fetch_add(1) > 0) ++m_Overlaps;
}
void RecordingUsbListener::leave() { m_InCall.fetch_sub(1); }

void RecordingUsbListener::onUsbConnected(uint16_t vid, uint16_t pid) {
    enter();
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Events.push_back({Kind::eConnected, vid, pid});
    }
    leave();
}

void RecordingUsbListener::onUsbDisConnecte() {
    enter();
    // Runs before the event is stored and without the mutex, so the callback can query this
    // listener but doesn't yet see this disconnect.
    if (whileDisconnecting) whileDisconnecting();
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Events.push_back({Kind::eDisconnected, 0, 0});
    }
    leave();
}

void RecordingUsbListener::onLibUsbNewData(const unsigned char* data) {
    UsbReport report;
    // Reads 64 bytes, so the data must be at least that long. The copy is taken before the
    // callback runs, so whatever that does to the source can't alter the recorded report.
    std::memcpy(report.data(), data, report.size());
    if (whileDelivering) whileDelivering();
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Reports.push_back(report);
}

int RecordingUsbListener::connects() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return static_cast<int>(std::count_if(m_Events.begin(), m_Events.end(),
                                          [](const Event& e) { return e.kind == Kind::eConnected; }));
}

int RecordingUsbListener::disconnects() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return static_cast<int>(std::count_if(m_Events.begin(), m_Events.end(),
                                          [](const Event& e) { return e.kind == Kind::eDisconnected; }));
}

std::vector<RecordingUsbListener::Event> RecordingUsbListener::events() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Events;
}

std::vector<RecordingUsbListener::Kind> RecordingUsbListener::kinds() const {
    std::vector<Kind> out;
    // Works on the locked copy from events(), so no lock is needed here.
    for (const Event& e : events()) out.push_back(e.kind);
    return out;
}

std::vector<UsbReport> RecordingUsbListener::reports() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Reports;
}

size_t RecordingUsbListener::reportCount() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Reports.size();
}

bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds deadline) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last check after the deadline catches a condition that came true during the final sleep;
    // it also means a zero deadline still tests once.
    return pred();
}

}  // namespace kelo::test
