// The receiver vanishes while a read and while a write are under way, and is
// plugged in again: the context reports the loss once, every frame that
// reached the decoder before it is in GetData, and frames and commands flow
// again once the receiver is back.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "core/kelo_winform.h"
#include "sim/virtual_kit.h"
#include "support/fake_context_parts.h"
#include "support/fake_hid_backend.h"
#include "support/log_capture.h"
#include "transport/win_hid_usb.h"

namespace kelo::test {
namespace {

// Writes of the fake backend that can be held in flight until the test has
// made the receiver vanish under them.
class HeldWrites {
public:
    // Must be called before the write that is to be held starts, since an unarmed write passes
    // straight through. Clearing m_InFlight keeps a write held in an earlier round from satisfying
    // waitInFlight at once.
    void arm() {
        std::lock_guard lock(m_Mutex);
        m_Armed = true;
        m_InFlight = false;
    }
    // In a write: waits while armed, once the test has seen the write start.
    void enter() {
        std::unique_lock lock(m_Mutex);
        if (!m_Armed) return;
        m_InFlight = true;
        m_Changed.notify_all();
        // The wait gives up the mutex, so waitInFlight and release can take it meanwhile. It has
        // no timeout: a held write returns only after release.
        m_Changed.wait(lock, [&] { return !m_Armed; });
    }
    bool waitInFlight() {
        std::unique_lock lock(m_Mutex);
        // Gives false after ten seconds without a held write, so a write that never starts fails
        // the test instead of hanging it.
        return m_Changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_InFlight; });
    }
    // m_InFlight stays true here; only the next arm clears it.
    void release() {
        std::lock_guard lock(m_Mutex);
        m_Armed = false;
        m_Changed.notify_all();
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_Armed = false;
    bool m_InFlight = false;
};

// Forwards each call to the wrapped device and delays writes alone, so reads go on while a write
// is held.
class HoldingDevice final : public IHidDevice {
public:
    HoldingDevice(std::unique_ptr<IHidDevice> inner, HeldWrites& held) : m_Inner(std::move(inner)), m_Held(held) {}
    intptr_t handle() const override { return m_Inner->handle(); }
    int readTimeout(uint8_t* buffer, size_t length, int ms) override { return m_Inner->readTimeout(buffer, length, ms); }
    int write(const uint8_t* buffer, size_t length) override {
        // Held before the inner write, not after it: whatever the test does to the receiver
        // meanwhile is in effect when the fake gets the bytes.
        m_Held.enter();
        return m_Inner->write(buffer, length);
    }
    int lastError() const override { return m_Inner->lastError(); }
    void close() override { m_Inner->close(); }

private:
    std::unique_ptr<IHidDevice> m_Inner;
    // A reference into the backend, which therefore has to outlive each device it opened.
    HeldWrites& m_Held;
};

class HoldingBackend final : public IHidBackend {
public:
    explicit HoldingBackend(std::shared_ptr<FakeHidBackend> fake) : m_Fake(std::move(fake)) {}
    std::vector<HidInterfaceInfo> enumerate() override { return m_Fake->enumerate(); }
    std::unique_ptr<IHidDevice> open(const std::string& path) override {
        std::unique_ptr<IHidDevice> inner = m_Fake->open(path);
        // A failed open stays null rather than becoming a wrapper around nothing, so the caller
        // still sees the failure.
        return inner ? std::make_unique<HoldingDevice>(std::move(inner), held) : nullptr;
    }
    // One gate for all devices of this backend, so it also covers the device opened after a
    // replug.
    HeldWrites held;

private:
    std::shared_ptr<FakeHidBackend> m_Fake;
};

class CountingListener final : public IKeloDeviceEvent {
public:
    void OnKeloDriverStarted() override { ++started; }
    void OnKeloDriverFinished() override { ++finished; }
    void OnNewData(KeloData*) override { ++records; }
    void OnDeviceInfo(unsigned, bool) override {}
    void OnDevCmd(int, unsigned char*) override {}
    void OnCmdSetResult(int, bool, unsigned char*) override {}
    // Atomic because the test thread polls these counts while callbacks may be raising them on
    // another thread.
    std::atomic<int> started{0}, finished{0}, records{0};
};

class ReceiverFaults : public ::testing::Test {
protected:
    ReceiverFaults() {
        ContextParts parts = defaultContextParts();
        // Each transport made here shares the fixture's one backend, and with it the fake and the
        // write gate.
        parts.makeUsb = [this] { return std::make_shared<WinHidUsb>(backend); };
        parts.makeUdp = [] { return std::make_unique<FakeUdp>(); };
        parts.makeZmq = [](ClientEvents& events) { return std::make_unique<FakeZmq>(events); };
        parts.makeCommandGate = nullptr;
        context = std::make_unique<KELO_WinForm>(std::move(parts));
        // Registered before the open, so that the first start is counted too; waitConnected(1)
        // relies on it.
        context->SetDeviceEventListener(&listener);
        context->openKeloDeviceNoZMQ();
    }
    ~ReceiverFaults() override {
        // The context is closed and destroyed before the checks, because a device it still held
        // would count in openDevicesTotal.
        context->closeKeloDevice();
        context.reset();
        EXPECT_EQ(fake->violations(), 0) << "the fake saw a call that hidapi would not survive";
        EXPECT_EQ(fake->openDevicesTotal(), 0);
    }

    // Sends n frames of the kit and waits until each has reached the
    // callbacks; the record GetData gives then is the last frame's.
    void streamAndCheck(int n) {
        // The count runs on through the whole test, so each call measures from its own start: a
        // second call after 200 frames waits for 400.
        const int before = listener.records;
        sim::KitFrame frame;
        for (int i = 0; i < n; ++i) {
            frame = kit.next();
            UsbReport report{};
            std::copy_n(frame.bytes.begin(), 64, report.begin());
            fake->pushReport(path, report);
        }
        ASSERT_TRUE(waitFor([&] { return listener.records == before + n; }, 10000)) << listener.records - before;
        const KeloData got = context->GetData();
        EXPECT_EQ(got.rightHand.sequence, frame.expected.rightHand.sequence);
        EXPECT_FLOAT_EQ(got.head.position.x, frame.expected.head.position.x);
    }
    bool waitConnected(int n) {
        // Starts add up over the test: 1 is the first connection, 2 the one after the first
        // replug. The open device is checked as well because the count alone stays up after a
        // loss.
        return waitFor([&] { return listener.started >= n && fake->openDevices(path) == 1; }, 10000);
    }

    LogCapture logs;
    std::shared_ptr<FakeHidBackend> fake = std::make_shared<FakeHidBackend>();
    // Initialised from fake, as backend is below, so fake has to be declared before both.
    const std::string path = fake->plug(0x28E9, 0x0303, 1);
    std::shared_ptr<HoldingBackend> backend = std::make_shared<HoldingBackend>(fake);
    CountingListener listener;
    sim::VirtualKit kit;
    std::unique_ptr<KELO_WinForm> context;
};

TEST_F(ReceiverFaults, VanishingDuringAReadIsReportedOnceAndTheReceiverIsTakenBackWhenItReturns) {
    ASSERT_TRUE(waitConnected(1));
    streamAndCheck(200);
    // The read thread waits in its read when the receiver goes.
    fake->unplug(path);
    ASSERT_TRUE(waitFor([&] { return listener.finished == 1; }, 10000));
    EXPECT_EQ(logs.count("USB Device DisConnected"), 1);
    // Three times the search delay plus the monitor period leaves room for several empty searches,
    // each of which could have repeated the report.
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * (WinHidUsb::kSearchDelayMs + WinHidUsb::kMonitorPeriodMs)));
    EXPECT_EQ(listener.finished, 1) << "said once, not at every search that finds nothing";
    EXPECT_EQ(logs.count("USB Device DisConnected"), 1);

    fake->replug(path);
    ASSERT_TRUE(waitConnected(2));
    streamAndCheck(200);
    EXPECT_EQ(logs.count("USB Device Connected"), 2);
}

TEST_F(ReceiverFaults, VanishingDuringAWriteFailsThatWriteAloneAndCommandsReachTheReceiverWhenItReturns) {
    ASSERT_TRUE(waitConnected(1));
    streamAndCheck(100);
    backend->held.arm();
    // Runs on its own thread because the call blocks in the held write while this thread unplugs
    // the receiver. A deferred launch would not start the write until get, and waitInFlight would
    // time out.
    std::future<bool> pulse = std::async(std::launch::async, [&] { return context->triggerHapticPulse(1, 60); });
    ASSERT_TRUE(backend->held.waitInFlight());
    // Unplugged before the release: in the other order the write could complete while the receiver
    // was still there.
    fake->unplug(path);
    backend->held.release();
    EXPECT_FALSE(pulse.get()) << "the write the receiver vanished under fails";
    ASSERT_TRUE(waitFor([&] { return listener.finished == 1; }, 10000));
    EXPECT_EQ(logs.count("USB Device DisConnected"), 1);
    EXPECT_FALSE(context->triggerHapticPulse(1, 60)) << "no receiver: nothing is written";

    fake->replug(path);
    ASSERT_TRUE(waitConnected(2));
    // Counted after the reconnection and just before the pulse, so exactly one further write has
    // to be the pulse's own.
    const size_t written = fake->writes(path).size();
    EXPECT_TRUE(context->triggerHapticPulse(1, 60));
    ASSERT_EQ(fake->writes(path).size(), written + 1);
    EXPECT_EQ(fake->writes(path).back()[1 + 1], 0x66) << "a haptic frame, report id first";
    streamAndCheck(100);
    EXPECT_EQ(listener.finished, 1);
}

TEST_F(ReceiverFaults, AReceiverThatComesAndGoesManyTimesLosesNoFrameThatArrivedWhileItWasThere) {
    constexpr int kCycles = 10;
    for (int cycle = 1; cycle <= kCycles; ++cycle) {
        ASSERT_TRUE(waitConnected(cycle)) << "cycle " << cycle;
        streamAndCheck(50);
        fake->unplug(path);
        // The loss has to be reported before the replug; otherwise the receiver could be back
        // before its absence was noticed, and the counts would fall behind the cycle number.
        ASSERT_TRUE(waitFor([&] { return listener.finished == cycle; }, 10000)) << "cycle " << cycle;
        fake->replug(path);
    }
    ASSERT_TRUE(waitConnected(kCycles + 1));
    streamAndCheck(50);
    // Ten cycles and the final connection stream 50 frames each, 550 in all; a frame lost or
    // delivered twice changes the total.
    EXPECT_EQ(listener.records, 50 * (kCycles + 1));
    EXPECT_EQ(logs.count("USB Device DisConnected"), kCycles);
    std::printf("[faults] %d vanishings, %d frames\n", kCycles, 50 * (kCycles + 1));
}

}  // namespace
}  // namespace kelo::test
