/*
 * Exercises the library's exported functions one step at a time, with a simulated receiver to
 * supply frames. everyExport builds the ordered list, StepRunner executes one entry per runNext on
 * the calling thread, and results that need judging later land in an ExportResults that
 * expectResults checks. Ports have to be configured before an open step, and the recording written
 * before the replay step.
 */
#include "support/export_steps.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "core/kelo_winform.h"
#include "support/fake_context_parts.h"
#include "support/fake_decoder_parts.h"
#include "support/free_ports.h"
#include "platform/port_manager.h"

namespace kelo::test {
namespace {
void noOp() {}
}  // namespace

// The counter goes up even when no step is left, so it counts invocations, not steps run. m_Next
// moves on only after the step has returned, so done() turns true once the last one has finished,
// not when it begins.
void StepRunner::runNext() {
    ++calls;
    const size_t i = m_Next.load();
    if (i >= m_Steps.size()) return;
    std::fprintf(stderr, "from a callback: %s\n", m_Steps[i].name);
    m_Steps[i].call();
    m_Next = i + 1;
}

// m_Backend has a default initialiser and is declared before m_Path and m_Usb, so it exists when
// plug() is called here; reordering those members would break this.
FakeReceiver::FakeReceiver(bool start)
    : m_Path(m_Backend->plug(0x28E9, 0x0303, 1)), m_Usb(std::make_shared<WinHidUsb>(m_Backend)) {
    if (start) this->start();
}

void FakeReceiver::start() { m_Usb->StartUsbWork(KELO_WinForm::getInstance()); }

void FakeReceiver::feedUntil(const std::function<bool()>& pred) {
    // pred is tested before the first push, so no frame is fed if it already holds.
    while (!pred()) {
        m_Backend->pushReport(m_Path, frame69(1, 3));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

ContextPorts configureContextPorts() {
    ContextPorts ports;
    ports.udp = freeUdpPort();
    ports.zmq = configureZmqPorts();
    // Doubled braces are fmt's escape for literal ones: with UDP port 5001 and ZeroMQ ports 5002,
    // 5003 and 5004 the text is one JSON object of four key and number pairs. A failed write marks
    // the test as failed, but the ports are still returned.
    EXPECT_TRUE(writePortConfiguration(fmt::format(R"({{"{}":{},"{}":{},"{}":{},"{}":{}}})", kReceiveDataPortKey,
                                                   ports.udp, kZmqPubPortKey, ports.zmq.pub, kZmqReceivePortKey,
                                                   ports.zmq.router, kCustomMsgPortKey, ports.zmq.dealer)));
    return ports;
}

void writeRecording(const char* path, int records) {
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < records; ++i) {
        // A record is 66 bytes, the head 'W', 0 and then a 64-byte frame, so 3 records make a
        // 198-byte file.
        out.put('W');
        out.put(0);
        const UsbReport f = frame69(1, 3);
        out.write(reinterpret_cast<const char*>(f.data()), 64);
    }
}

// Some steps keep a reference to r, so it must outlive the list and any runner holding it. Steps
// that discard their result only show that the call comes back.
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
    // ExportResults starts these fields at 0, 0 and false, which match none of the expected
    // values, so a step that never ran fails here too.
    EXPECT_EQ(r.typeDetail, -1) << "no left controller is connected";
    EXPECT_EQ(r.communication, -3) << "a setter that waits for the device fails at once";
    EXPECT_TRUE(r.linkCounters);
}

bool returns(std::function<void()> call, int boundMs) {
    // Shared with the thread, since after a time-out this function returns while the thread may
    // still set the flag. For the same reason, whatever call refers to must outlive the thread,
    // not just this function.
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread([call = std::move(call), done] {
        call();
        *done = true;
    }).detach();
    return waitFor([&] { return done->load(); }, boundMs);
}

}  // namespace kelo::test
