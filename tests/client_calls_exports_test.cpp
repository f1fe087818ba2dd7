// A callback may call any export while frames flow. Each export of
// kelodevice.h is called once from inside an eOnNewData callback, on a
// receiver's USB read thread and on the work thread of a replay, and each call
// of the context from a listener object's OnNewData on the read thread of the
// context's own USB manager: none of them may wait for the thread it runs on
// or for another process, and frames go on afterwards. A call that waits for
// its own thread never returns, so the test never ends and its time limit
// fails it; the step about to run is printed first, so the log names the call.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "core/kelo_winform.h"
#include "kelo/kelodevice.h"
#include "platform/port_manager.h"
#include "support/export_steps.h"
#include "support/fake_context_parts.h"
#include "support/fake_decoder_parts.h"
#include "support/fake_hid_backend.h"
#include "support/log_capture.h"
#include "support/region_holder.h"
#include "support/zmq_fixture.h"
#include "transport/win_hid_usb.h"

using namespace kelo;
using namespace kelo::test;

namespace {
StepRunner* gRunner = nullptr;
void onNewData(KeloData*) { gRunner->runNext(); }

ZmqPorts configureFreePorts() { return configureContextPorts().zmq; }
}  // namespace

// Every export from the first call of a callback, with what the tests
// below share.
class EveryExportFromOneCallback : public ::testing::Test {
protected:
    EveryExportFromOneCallback() {
        writeRecording("replay.raw", 50);
        s_Steps = &m_Steps;
    }
    // Each callback signature, running every step.
    static void run() {
        while (!s_Steps->done()) s_Steps->runNext();
    }
    static void runOnData(KeloData*) { run(); }
    static void runOnText(const char*) { run(); }
    // No time bound: a call that does not return is the test's time limit.
    void waitDone() {
        while (!m_Steps.done()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        expectResults(m_Results);
    }

    // No LogCapture: the version queries that GetDevVersion starts log on
    // detached threads of the process's context, which may outlast the test.
    const ZmqPorts ports = configureFreePorts();

private:
    static inline StepRunner* s_Steps = nullptr;
    ExportResults m_Results;
    StepRunner m_Steps{everyExport(m_Results)};
};

// One export per frame, on a receiver's USB read thread.
TEST(ExportsFromACallback, EveryExportReturnsOnAUsbReadThreadAndFramesGoOn) {
    configureFreePorts();  // and no LogCapture, as in EveryExportFromOneCallback
    writeRecording("replay.raw", 4);
    ExportResults results;
    StepRunner runner(everyExport(results));
    gRunner = &runner;
    RegisterCallBack(eOnNewData, KELO_CALLBACK(onNewData));

    FakeReceiver receiver;
    receiver.feedUntil([&] { return runner.done(); });
    expectResults(results);

    // The last step cleared the callbacks; one registered again hears the
    // frames that still flow.
    const int before = runner.calls;
    RegisterCallBack(eOnNewData, KELO_CALLBACK(onNewData));
    receiver.feedUntil([&] { return runner.calls > before; });
    UnRegisterCallBacks();
}

// From the attach event of a receiver, on the USB monitor thread.
TEST_F(EveryExportFromOneCallback, OnTheUsbMonitorThread) {
    RegisterCallBack(eOnKeloDriverStarted, KELO_CALLBACK(run));
    FakeReceiver receiver;
    waitDone();

    StepRunner counter({});
    gRunner = &counter;
    RegisterCallBack(eOnNewData, KELO_CALLBACK(onNewData));
    receiver.feedUntil([&] { return counter.calls > 0; });
    UnRegisterCallBacks();
}

// From a command text of a ZeroMQ client, on the custom-message thread,
// which the close among them stops.
TEST_F(EveryExportFromOneCallback, OnTheCustomMessageThread) {
    RegisterCallBack(eOnClientCommand, KELO_CALLBACK(runOnText));
    OpenKeloDevice();
    ASSERT_EQ(GetKeloError(), KVR_ERROR_NONE);
    zmq::context_t clients;
    zmq::socket_t peer(clients, zmq::socket_type::dealer);
    peer.set(zmq::sockopt::linger, 0);
    peer.connect(loopbackEndpoint(ports.dealer));
    ZmqMessage text = customMessage(eClientCommand);
    std::memcpy(text.data() + 4, "go", 3);
    peer.send(zmq::buffer(text.data(), text.size()), zmq::send_flags::none);
    waitDone();

    // Opened again here: the thread serves the next text.
    static std::atomic<int> texts{0};
    RegisterCallBack(eOnClientCommand, KELO_CALLBACK(+[](const char*) { ++texts; }));
    OpenKeloDevice();
    peer.send(zmq::buffer(text.data(), text.size()), zmq::send_flags::none);
    while (texts == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    UnRegisterCallBacks();
    CloseKeloDevice();
}

// From the first frame of a replay, on the work thread, which the mode
// switches among them take off the replay and the close ends.
TEST_F(EveryExportFromOneCallback, OnTheWorkThread) {
    RegisterCallBack(eOnNewData, KELO_CALLBACK(runOnData));
    EnalebFileDataMode(L"replay.raw");
    OpenKeloDeviceNoZMQ();
    waitDone();

    // A replay started again from the client's thread reaches a callback.
    StepRunner counter({});
    gRunner = &counter;
    RegisterCallBack(eOnNewData, KELO_CALLBACK(onNewData));
    EnalebFileDataMode(L"replay.raw");
    OpenKeloDeviceNoZMQ();
    while (counter.calls == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    UnRegisterCallBacks();
    CloseKeloDevice();
}

// The first open reads the port configuration that the host application
// keeps in shared memory, under that region's mutex. Another process that
// keeps the mutex (a host stopped in a debugger) must not stop the frames of
// a callback that opens: the open fails at once, as when it cannot bind, and
// a later open from the client's own thread reads the ports and succeeds.
TEST(ExportsFromACallback, OpenKeloDeviceDoesNotWaitForAnotherProcessHoldingThePortRegion) {
    RegionHolder holder(kPortRegionName, 600000);  // forked before any thread; longer than the test's limit
    LogCapture logs;
    configureFreePorts();
    StepRunner runner({{"OpenKeloDevice", [] { OpenKeloDevice(); }}});
    gRunner = &runner;
    RegisterCallBack(eOnNewData, KELO_CALLBACK(onNewData));
    ASSERT_TRUE(holder.hold());

    FakeReceiver receiver;
    receiver.feedUntil([&] { return runner.done(); });
    const int returned = runner.calls;
    receiver.feedUntil([&] { return runner.calls > returned + 2; });  // the frames go on
    EXPECT_EQ(GetKeloError(), KVR_ERROR_UNKNOWN);
    EXPECT_EQ(logs.count("OpenKeloDevice called from a callback fails at once"), 1);

    ASSERT_TRUE(holder.release());
    OpenKeloDevice();
    // Ports found free can be taken by a test beside this one before the
    // open binds them (seen once in a loaded sanitizer run): then other ports.
    auto bindFailed = [&] {
        return logs.count("bind 10314 failed") + logs.count("bind 10315 failed") + logs.count("bind 10316 failed") > 0;
    };
    for (int again = 0; again < 3 && logs.count("init ZMQ Success") == 0 && bindFailed(); ++again) {
        CloseKeloDevice();
        configureFreePorts();
        OpenKeloDevice();
    }
    EXPECT_EQ(logs.count("init ZMQ Success"), 1) << "the client's own open sets up publishing";
    UnRegisterCallBacks();
}

namespace {
// A listener object whose OnNewData runs one step per frame.
class SteppingListener final : public RecordingListener {
public:
    void OnNewData(KeloData*) override {
        if (StepRunner* r = runner.load()) r->runNext();
    }
    std::atomic<StepRunner*> runner{nullptr};
};
}  // namespace

// The context's calls from a listener's OnNewData on the read thread of the
// context's own USB manager, which the mode switches and the close stop and
// start: none waits for that thread.
TEST(ExportsFromACallback, EveryContextCallReturnsOnTheContextsOwnReadThread) {
    LogCapture logs;
    writeRecording("replay.raw", 4);
    auto backend = std::make_shared<FakeHidBackend>();
    const std::string path = backend->plug(0x28E9, 0x0303, 1);
    ContextParts parts = defaultContextParts();
    parts.makeUsb = [&] { return std::make_shared<WinHidUsb>(backend); };
    parts.makeUdp = [] { return std::make_unique<FakeUdp>(); };
    parts.makeZmq = [](ClientEvents& events) { return std::make_unique<FakeZmq>(events); };
    parts.makeCommandGate = nullptr;
    KELO_WinForm context(std::move(parts));
    SteppingListener listener;
    context.SetDeviceEventListener(&listener);
    context.SetKeyEventListener(&listener);

    unsigned char command[64] = {0xAA, 0x55};
    uint16_t a = 0, b = 0, c = 0;
    StepRunner runner({
        {"SetKeyEventListener", [&] { context.SetKeyEventListener(&listener); }},
        {"SetDeviceEventListener", [&] { context.SetDeviceEventListener(&listener); }},
        {"EnableZMQData", [&] { context.EnableZMQData(); }},
        {"DisableZMQData", [&] { context.DisableZMQData(); }},
        {"SetCellingMode", [&] { context.SetCellingMode(false); }},
        {"triggerHapticPulse", [&] { context.triggerHapticPulse(1, 50); }},
        {"triggerHapticPulseM1", [&] { context.triggerHapticPulseM1(1, 0.5f, 0.5f, 0.5f); }},
        {"SetEnableKeloDebug", [&] { context.SetEnableKeloDebug(false); }},
        {"SetHmdTrackingCenter", [&] { context.SetHmdTrackingCenter(KELOVR::KVector3{}); }},
        {"setPermitHttp", [&] { context.setPermitHttp(false); }},
        {"GetConnectedType", [&] { context.GetConnectedType(); }},
        {"GetData", [&] { context.GetData(); }},
        {"GetTouchPadAxis", [&] { context.GetTouchPadAxis(1); }},
        {"GetBatteryNumber", [&] { context.GetBatteryNumber(1); }},
        {"getDevVersion", [&] { context.getDevVersion(1, &a, &b, &c); }},
        {"GetRunDbgData", [&] { context.GetRunDbgData(); }},
        {"DevSendComand", [&] { context.DevSendComand(command); }},
        {"StartRecRawData", [&] { context.StartRecRawData(L"recorded.raw"); }},
        {"StopRecRawData", [&] { context.StopRecRawData(); }},
        // Each switch stops the USB manager's reads or starts them again; the
        // way back to USB is in the same call, as no USB frame would come.
        {"EnableUDPDateMode, EnableUsbDataMode", [&] {
             context.EnableUDPDateMode("");
             context.EnableUsbDataMode();
         }},
        {"EnalebFileDataMode, EnableUsbDataMode", [&] {
             context.EnalebFileDataMode(L"replay.raw");
             context.EnableUsbDataMode();
         }},
        {"openKeloDeviceNoZMQ", [&] { context.openKeloDeviceNoZMQ(); }},
        {"openKeloDevice", [&] { context.openKeloDevice(); }},
        {"closeKeloDevice", [&] { EXPECT_TRUE(context.closeKeloDevice()); }},
    });
    listener.runner = &runner;
    context.openKeloDeviceNoZMQ();
    // No time bound, as in FakeReceiver: a stall is the test's time limit.
    while (!runner.done()) {
        backend->pushReport(path, frame69(1, 3));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Closed from the callback: opened again here, the reads go on.
    context.openKeloDeviceNoZMQ();
    const int before = runner.calls;
    while (runner.calls <= before) {
        backend->pushReport(path, frame69(1, 3));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    listener.runner = nullptr;
    context.closeKeloDevice();
}
