// Client code that throws from a listener never ends the library's threads:
// each path that reports to a client (USB read and monitor threads, the work
// loop in network and file mode, the decoder's messages, the button events,
// the context handed out by CreatKeloContext) goes on after the exception.
// Client code that ends its thread (pthread_exit) ends only that thread, and
// the library still accounts for it.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <thread>

#include "core/kelo_winform.h"
#include "kelo/kelodevice.h"
#include "support/fake_context_parts.h"
#include "support/fake_decoder_parts.h"
#include "support/fake_hid_backend.h"
#include "support/log_capture.h"
#include "transport/win_hid_usb.h"

using namespace kelo;
using namespace kelo::test;

namespace {
// Counts every call, then throws.
class ThrowingListener final : public IKeloDeviceEvent, public IKeloKeyEvents {
public:
    void OnKeloDriverStarted() override { fail(started); }
    void OnKeloDriverFinished() override { fail(finished); }
    void OnNewData(KeloData*) override { fail(newData); }
    void OnDeviceInfo(unsigned, bool) override { fail(other); }
    void OnDevCmd(int, unsigned char*) override { fail(devCmd); }
    void OnCmdSetResult(int, bool, unsigned char*) override { fail(other); }
    void OnCalibration() override { fail(keys); }
    void OnButtonPressed(int, unsigned) override { fail(keys); }
    void OnButtonRelease(int, unsigned) override { fail(keys); }
    void OnButtonDoubleClicked(int, unsigned) override { fail(keys); }
    void OnClientCommand(const char*) override { fail(commands); }

    std::atomic<int> started{0}, finished{0}, newData{0}, devCmd{0}, keys{0}, commands{0}, other{0};

private:
    [[noreturn]] static void fail(std::atomic<int>& counter) {
        ++counter;
        throw std::runtime_error("client fault");
    }
};

Bytes controllerFrame(uint8_t version = 1) {
    Bytes f(64, 0);
    f[0] = 0x69;
    f[1] = version;
    f[2] = 3;
    return f;
}

UsbReport asReport(const Bytes& frame) {
    UsbReport r{};
    std::copy(frame.begin(), frame.end(), r.begin());
    return r;
}

// Ends the thread of its first device notice with pthread_exit, as an
// interpreter on its way out ends the threads that call into it; counts the
// notices after it.
class ExitingListener final : public RecordingListener {
public:
    void OnDevCmd(int, unsigned char*) override {
        if (!exiting.exchange(true)) pthread_exit(nullptr);
        ++later;
    }

    std::atomic<bool> exiting{false};
    std::atomic<int> later{0};
};

// A context with the real decoder, fakes for the network and publishing,
// the given USB manager and a listener of the given kind.
template <typename Listener>
struct ListenedContext {
    explicit ListenedContext(std::function<std::shared_ptr<ILibUsbDev>()> makeUsb, const platform::IClock* clock)
        : clockUsed(clock) {
        ContextParts parts = defaultContextParts();
        parts.clock = clock;
        parts.makeUsb = std::move(makeUsb);
        parts.makeUdp = [this] {
            auto p = std::make_unique<FakeUdp>();
            udp = p.get();
            return p;
        };
        parts.makeZmq = [](ClientEvents& events) { return std::make_unique<FakeZmq>(events); };
        parts.makeCommandGate = nullptr;
        context = std::make_unique<KELO_WinForm>(std::move(parts));
        context->SetDeviceEventListener(&listener);
        context->SetKeyEventListener(&listener);
    }
    ~ListenedContext() { context->closeKeloDevice(); }

    const platform::IClock* clockUsed;
    Listener listener;
    FakeUdp* udp = nullptr;
    std::unique_ptr<KELO_WinForm> context;
};
using ThrowingContext = ListenedContext<ThrowingListener>;
using ExitingContext = ListenedContext<ExitingListener>;

// Destroys what fx holds on a thread of its own: true when that ended in time
// (a destruction that hangs fails the test instead of hanging it).
template <typename Fixture>
bool destroyedInTime(std::unique_ptr<Fixture> fx) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread([fx = std::move(fx), done]() mutable {
        fx.reset();
        *done = true;
    }).detach();
    return waitFor([&] { return done->load(); });
}
}  // namespace

TEST(ThrowingListener, UsbReadAndMonitorThreadsGoOn) {
    LogCapture logs;
    auto backend = std::make_shared<FakeHidBackend>();
    const std::string path = backend->plug(0x28E9, 0x0303, 1);
    ThrowingContext fx([&] { return std::make_shared<WinHidUsb>(backend); }, nullptr);
    fx.context->openKeloDeviceNoZMQ();
    ASSERT_TRUE(waitUntil([&] { return fx.listener.started >= 1; })) << "connect reported on the monitor thread";

    backend->pushReport(path, makeReport(0xC1, 0));  // OnDevCmd throws on the read thread
    ASSERT_TRUE(waitUntil([&] { return fx.listener.devCmd >= 1; }));
    backend->pushReport(path, asReport(controllerFrame()));  // OnNewData throws
    backend->pushReport(path, asReport(controllerFrame()));
    EXPECT_TRUE(waitUntil([&] { return fx.listener.newData >= 2; })) << "frames after the throw still arrive";

    backend->unplug(path);  // OnKeloDriverFinished throws
    ASSERT_TRUE(waitUntil([&] { return fx.listener.finished >= 1; }));
    backend->replug(path);
    EXPECT_TRUE(waitUntil([&] { return fx.listener.started >= 2; })) << "the monitor thread still searches";
    backend->pushReport(path, asReport(controllerFrame()));
    EXPECT_TRUE(waitUntil([&] { return fx.listener.newData >= 3; }));
    EXPECT_GE(logs.count("OnNewData failed: client fault"), 1);
    EXPECT_GE(logs.count("OnDevCmd failed: client fault"), 1);
}

TEST(ThrowingListener, NetworkWorkLoopGoesOn) {
    FakeClock clock;
    ThrowingContext fx([] { return std::make_shared<FakeUsbDev>(); }, &clock);
    fx.context->EnableUDPDateMode("");
    fx.udp->push(Bytes{0xC1, 0, 0, 0, 0, 0, 0, 0});
    fx.udp->push(controllerFrame());
    fx.udp->push(controllerFrame());
    fx.context->openKeloDeviceNoZMQ();
    ASSERT_TRUE(waitFor([&] { return fx.listener.newData >= 2; }));
    EXPECT_EQ(fx.listener.devCmd, 1);
    EXPECT_TRUE(fx.context->isWorkLoopRunning());
    fx.udp->push(controllerFrame());
    EXPECT_TRUE(waitFor([&] { return fx.listener.newData >= 3; }));
}

TEST(ThrowingListener, ReplayGoesOn) {
    FakeClock clock;
    {
        std::ofstream out("three.raw", std::ios::binary);
        for (int i = 0; i < 3; ++i) {
            out.put('W');
            out.put(0);
            const Bytes f = controllerFrame();
            out.write(reinterpret_cast<const char*>(f.data()), 64);
        }
    }
    ThrowingContext fx([] { return std::make_shared<FakeUsbDev>(); }, &clock);
    fx.context->EnalebFileDataMode(L"three.raw");
    fx.context->openKeloDeviceNoZMQ();
    EXPECT_TRUE(waitFor([&] { return fx.listener.newData >= 3; }));
    EXPECT_TRUE(fx.context->isWorkLoopRunning());
}

TEST(ThrowingListener, DecoderMessagesAndButtonEventsGoOn) {
    FakeClock clock;
    ThrowingContext fx([] { return std::make_shared<FakeUsbDev>(); }, &clock);
    // A version-4 frame whose diagnostics byte changes sends a "DebugInfo" text.
    Bytes diagnostics = controllerFrame(4);
    diagnostics[5] = 0x61;
    fx.context->DisPatchData(diagnostics.data(), diagnostics.size());
    EXPECT_EQ(fx.listener.commands, 1);
    EXPECT_EQ(fx.listener.newData, 1) << "the frame is still published";

    ButtonEventDetector& buttons = fx.context->trackingState().buttons();
    buttons.process(0x08, 0, 1000);
    buttons.process(0, 0, 1100);
    buttons.process(0x08, 0, 1200);  // pressed, released, pressed, double press, calibration
    EXPECT_EQ(fx.listener.keys, 5);
    EXPECT_EQ(buttons.recenterCount(), 1u);
}

TEST(ThrowingListener, ExportedCallbacksAreGuardedOneByOne) {
    static std::atomic<int> second{0};
    RegisterCallBack(eOnNewData, reinterpret_cast<KeloCallBack>(+[](KeloData*) { throw std::runtime_error("x"); }));
    RegisterCallBack(eOnNewDataZmQ, reinterpret_cast<KeloCallBack>(+[](KeloData*) { ++second; }));
    IKeloContext* context = CreatKeloContext();
    ASSERT_NE(context, nullptr);
    const Bytes f = controllerFrame();
    KELO_WinForm::getInstance()->DisPatchData(f.data(), f.size());
    EXPECT_EQ(second, 1) << "the second callback of the event still runs";
    EXPECT_EQ(context->GetData().rightHand.statusFlag, 0u);
    UnRegisterCallBacks();
}

TEST(ExitingListener, AUsbReadThreadEndedInACallbackIsStillCountedOut) {
    auto backend = std::make_shared<FakeHidBackend>();
    const std::string path = backend->plug(0x28E9, 0x0303, 1);
    auto fx = std::make_unique<ExitingContext>([&] { return std::make_shared<WinHidUsb>(backend); }, nullptr);
    fx->context->openKeloDeviceNoZMQ();
    ASSERT_TRUE(waitUntil([&] { return backend->opens(path) > 0; }));
    backend->pushReport(path, makeReport(0xC1, 0));
    ASSERT_TRUE(waitUntil([&] { return fx->listener.exiting.load(); }));
    EXPECT_TRUE(destroyedInTime(std::move(fx))) << "the USB manager waits for its read threads as it goes";
}

TEST(ExitingListener, AWorkLoopEndedInACallbackCanBeStartedAgain) {
    FakeClock clock;
    auto fx = std::make_unique<ExitingContext>([] { return std::make_shared<FakeUsbDev>(); }, &clock);
    fx->context->EnableUDPDateMode("");
    const Bytes notice{0xC1, 0, 0, 0, 0, 0, 0, 0};
    fx->udp->push(notice);
    fx->context->openKeloDeviceNoZMQ();
    ASSERT_TRUE(waitFor([&] { return fx->listener.exiting.load(); }));
    EXPECT_TRUE(waitFor([&] { return !fx->context->isWorkLoopRunning(); })) << "the loop counts as gone";
    fx->context->closeKeloDevice();
    fx->context->openKeloDeviceNoZMQ();
    fx->udp->push(notice);
    EXPECT_TRUE(waitFor([&] { return fx->listener.later >= 1; })) << "a new loop dispatches";
    EXPECT_TRUE(destroyedInTime(std::move(fx)));
}
