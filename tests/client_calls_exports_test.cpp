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
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/kelo_winform.h"
#include "kelo/kelodevice.h"
#include "platform/port_manager.h"
#include "support/fake_context_parts.h"
#include "support/fake_decoder_parts.h"
#include "support/fake_hid_backend.h"
#include "support/free_ports.h"
#include "support/log_capture.h"
#include "support/region_holder.h"
#include "support/zmq_fixture.h"
#include "transport/win_hid_usb.h"

using namespace kelo;
using namespace kelo::test;

namespace {
struct Step {
    const char* name;
    std::function<void()> call;
};

// Runs one step per call, on whichever thread calls; counts the calls.
class StepRunner {
public:
    explicit StepRunner(std::vector<Step> steps) : m_Steps(std::move(steps)) {}
    void runNext() {
        ++calls;
        const size_t i = m_Next.load();
        if (i >= m_Steps.size()) return;
        std::fprintf(stderr, "from a callback: %s\n", m_Steps[i].name);
        m_Steps[i].call();
        m_Next = i + 1;
    }
    bool done() const { return m_Next.load() >= m_Steps.size(); }
    std::atomic<int> calls{0};

private:
    std::vector<Step> m_Steps;
    std::atomic<size_t> m_Next{0};
};

// A receiver on the fake HID layer whose read thread reports to the
// process's context, as the context's own USB manager would.
class FakeReceiver {
public:
    FakeReceiver() : m_Path(m_Backend->plug(0x28E9, 0x0303, 1)), m_Usb(std::make_shared<WinHidUsb>(m_Backend)) {
        m_Usb->StartUsbWork(KELO_WinForm::getInstance());
    }
    // Feeds frames until pred holds. No time bound: a stall is the test's
    // time limit.
    void feedUntil(const std::function<bool()>& pred) {
        while (!pred()) {
            m_Backend->pushReport(m_Path, frame69(1, 3));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

private:
    std::shared_ptr<FakeHidBackend> m_Backend = std::make_shared<FakeHidBackend>();
    std::string m_Path;
    std::shared_ptr<WinHidUsb> m_Usb;
};

// Free ports for the UDP receiver and the ZeroMQ sockets, so that an open
// binds nothing another test uses; written before the context reads them.
ZmqPorts configureFreePorts() {
    const ZmqPorts zmq = configureZmqPorts();
    EXPECT_TRUE(writePortConfiguration(fmt::format(R"({{"{}":{},"{}":{},"{}":{},"{}":{}}})", kReceiveDataPortKey,
                                                   freeUdpPort(), kZmqPubPortKey, zmq.pub, kZmqReceivePortKey,
                                                   zmq.router, kCustomMsgPortKey, zmq.dealer)));
    return zmq;
}

void writeRecording(const char* path, int records) {
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < records; ++i) {
        out.put('W');
        out.put(0);
        const UsbReport f = frame69(1, 3);
        out.write(reinterpret_cast<const char*>(f.data()), 64);
    }
}

StepRunner* gRunner = nullptr;
void onNewData(KeloData*) { gRunner->runNext(); }
void noOp() {}

// What the steps of everyExport() returned.
struct ExportResults {
    unsigned char command[64] = {0xAA, 0x55};
    uint8_t airFrame[64] = {};
    HeadImuRecord imu{};
    FusionOutput fused{};
    KeloLinkCounters counters{};
    uint16_t a = 0, b = 0, c = 0;
    int typeDetail = 0, communication = 0;
    bool linkCounters = false;
};

// Every export of kelodevice.h once, with valid arguments; the ones that
// change the mode, open or close last. Of the display helpers only those that
// need no X server: the others are tested against a fake server of their
// own (display_*_test), and CheckAndClickCompositor waits for a window by
// design.
std::vector<Step> everyExport(ExportResults& r) {
    return {
        {"KeloGetVersion", [] { EXPECT_STREQ(KeloGetVersion(), KELO_VERSION_STRING); }},
        {"CreatKeloContext", [] { EXPECT_NE(CreatKeloContext(), nullptr); }},
        {"GetKeloError", [] { GetKeloError(); }},
        {"GetDataMode", [] { GetDataMode(); }},
        {"EnableZMQData", [] { EnableZMQData(); }},
        {"DisableZMQData", [] { DisableZMQData(); }},
        {"RegisterCallBack", [] { RegisterCallBack(eOnKeloDriverStarted, KELO_CALLBACK(noOp)); }},
        {"SetCellingMode", [] { SetCellingMode(false); }},
        {"SetHmdTrackingCenter", [] { SetHmdTrackingCenter(KELO_VEC3{0, 0, 0}); }},
        {"SetHeadOriginPosition", [] { SetHeadOriginPosition(0, 1.6, 0); }},
        {"setPermitHttp", [] { setPermitHttp(false); }},
        {"SetEnableKeloDebug", [] { SetEnableKeloDebug(false); }},
        {"SetConfig_Bool", [] { SetConfig_Bool("bCallbackProbe", true); }},
        {"SetConfig_Int", [] { SetConfig_Int("nCallbackProbe", 1); }},
        {"SetConfig_Double", [] { SetConfig_Double("dCallbackProbe", 0.5); }},
        {"SetConfig_String", [] { SetConfig_String("sCallbackProbe", "x"); }},
        {"EnableDataCheck", [] { EnableDataCheck(false); }},
        {"GetData", [] { GetData(); }},
        {"GetBatteryNumber", [] { GetBatteryNumber(1); }},
        {"GetConnectedType", [] { GetConnectedType(); }},
        {"GetConnectedProductsType", [] { GetConnectedProductsType(); }},
        {"GetDevVersion", [&r] { GetDevVersion(1, &r.a, &r.b, &r.c); }},
        {"GetRunDbgData", [] { GetRunDbgData(); }},
        {"GetTurnAroundCount", [] { GetTurnAroundCount(); }},
        {"GetCalibrationCount", [] { GetCalibrationCount(); }},
        {"KeloGetLinkCounters", [&r] { r.linkCounters = KeloGetLinkCounters(&r.counters); }},
        {"init_Kelo_sins", [] { EXPECT_EQ(init_Kelo_sins(), 0); }},
        {"WHO_AM_I", [] { EXPECT_EQ(WHO_AM_I(), 37); }},
        {"Kelo_sins", [&r] { EXPECT_EQ(Kelo_sins(r.airFrame, &r.imu, &r.fused, nullptr, 0), 0); }},
        {"bAdapterHasOutPut", [] { bAdapterHasOutPut("no such adapter"); }},
        {"StopFixTopWndAlpha", [] { StopFixTopWndAlpha(); }},
        {"DevSendComand", [&r] { DevSendComand(r.command); }},
        {"OpenTouchPadData", [] { OpenTouchPadData(); }},
        {"SetDeviceTypeDetail", [&r] { r.typeDetail = SetDeviceTypeDetail(RightHand); }},
        {"SetCommunicationType", [&r] { r.communication = SetCommunicationType(Communication2_4G); }},
        {"triggerHapticPulse", [] { triggerHapticPulse(1, 50); }},
        {"triggerHapticPulseM1", [] { triggerHapticPulseM1(1, 0.5f, 0.5f, 0.5f); }},
        {"StartRecRawData", [] { StartRecRawData(L"recorded.raw"); }},
        {"StopRecRawData", [] { StopRecRawData(); }},
        {"EnableUDPDateMode", [] { EnableUDPDateMode(""); }},
        {"EnalebFileDataMode", [] { EnalebFileDataMode(L"replay.raw"); }},
        {"EnableUsbDataMode", [] { EnableUsbDataMode(); }},
        {"OpenKeloDeviceNoZMQ", [] { OpenKeloDeviceNoZMQ(); }},
        {"OpenKeloDevice", [] { OpenKeloDevice(); }},
        {"CloseKeloDevice", [] { EXPECT_TRUE(CloseKeloDevice()); }},
        {"UnRegisterCallBacks", [] { UnRegisterCallBacks(); }},
    };
}

void expectResults(const ExportResults& r) {
    EXPECT_EQ(r.typeDetail, -1) << "no left controller is connected";
    EXPECT_EQ(r.communication, -3) << "a setter that waits for the device fails at once";
    EXPECT_TRUE(r.linkCounters);
}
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
