// No client code runs under a library lock. Each event a client hears from a
// frame or a receiver (OnNewData, the button events, the device events) calls
// every export from its callback while frames flow: on a receiver of the fake
// HID layer (its read thread, and its monitor thread for the attach) and over
// UDP (the work thread). Before that, the callback has another thread do what
// takes each lock its own thread could be holding: dispatch a frame (the
// dispatch lock) and report an interface quit to the receiver's manager (its
// notify lock). Both must return while the callback waits for them; a lock
// held by the callback's thread would keep them waiting, which fails the
// test at the first event.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <thread>
#include <vector>

#include "core/kelo_winform.h"
#include "kelo/kelodevice.h"
#include "sim/version_responder.h"
#include "support/export_steps.h"
#include "support/fake_decoder_parts.h"
#include "support/first_gen_rig.h"
#include "support/loopback_sender.h"
#include "wire/command_frames.h"

using namespace kelo;
using namespace kelo::test;

namespace {
// What a callback heard.
enum class Heard { NewData, Pressed, Released, DoubleClicked, Started, Finished, DeviceInfo, DevCmd, CmdSetResult };
constexpr int kHeardKinds = 9;
const std::initializer_list<Heard> kFrameEvents = {Heard::NewData,  Heard::Pressed,    Heard::Released,
                                                   Heard::DoubleClicked, Heard::Started, Heard::Finished,
                                                   Heard::DeviceInfo, Heard::DevCmd, Heard::CmdSetResult};

// One round of frames that raises every event of kFrameEvents: a left hand
// of the first generation pressing the recenter button twice, the kit's
// first-generation version reply, a current-protocol frame, a notice, a
// setting result, and the receiver's "devices present" and "devices gone".
std::vector<Bytes64> eventRound() {
    auto hand = [](uint8_t buttons, uint8_t sequence) {
        return PlainFrame(wire::kLeftHandFrame).put(19, buttons).put(24, sequence).sealed(xxtea::Key{});
    };
    auto frame = [](std::initializer_list<uint8_t> head) {
        Bytes64 f{};
        std::copy(head.begin(), head.end(), f.begin());
        return f;
    };
    sim::VersionResponder kit({}, xxtea::Key{});
    Bytes64 setting = frame({0xAC, 0x55, 0x00, 0x00, 0x01});
    setting[9] = 0x06;
    return {hand(0x08, 1),
            hand(0, 2),
            hand(0x08, 3),
            hand(0, 4),
            *kit.answer(firstGenVersionQueryFrame().data(), 64),
            frame69(1, 3),
            frame({0xC1}),
            setting,
            frame({0xCC}),
            frame({0xBB})};
}

// Runs every export once from the first callback of each event kind it
// waits for; one kind at a time, the others go on as if unheard.
class EveryExportPerEvent {
public:
    explicit EveryExportPerEvent(FakeReceiver& receiver) : m_Receiver(receiver) { registerAll(); }

    // The next phase: each of kinds, once, from a callback for which accept
    // holds; network: the callbacks leave the context in network mode, opened.
    void want(std::initializer_list<Heard> kinds, bool network, std::function<bool()> accept = {}) {
        std::lock_guard<std::mutex> lock(m_PhaseMutex);
        m_Network = network;
        m_Accept = std::move(accept);
        for (auto& state : m_State) state = kDone;
        for (Heard kind : kinds) m_State[int(kind)] = kWanted;
    }
    bool phaseDone() const {
        for (const auto& state : m_State)
            if (state != kDone) return false;
        return true;
    }
    bool failed() const { return m_Failed; }

    void heard(Heard kind, const char* event) {
        bool network = false;
        {
            std::lock_guard<std::mutex> lock(m_PhaseMutex);
            if (m_Failed || m_Busy || m_State[int(kind)] != kWanted || (m_Accept && !m_Accept())) return;
            m_Busy = true;
            m_State[int(kind)] = kRunning;
            network = m_Network;
        }
        if (noLibraryLockHeld(event)) {
            runEveryExport(network);
        } else {
            m_Failed = true;
        }
        std::lock_guard<std::mutex> lock(m_PhaseMutex);
        m_State[int(kind)] = kDone;
        m_Busy = false;
    }

private:
    enum { kWanted, kRunning, kDone };

    // Another thread takes each lock this one could hold; it returns at once
    // unless this thread holds it.
    bool noLibraryLockHeld(const char* event) {
        const bool dispatch = returns([] {
            Bytes64 unknown{0x42};
            KELO_WinForm::getInstance()->DisPatchData(unknown.data(), unknown.size());
        });
        EXPECT_TRUE(dispatch) << event << " runs under the dispatch lock";
        const bool notify = returns([this] { m_Receiver.usb().onInterfaceQuit(kInvalidHidHandle); });
        EXPECT_TRUE(notify) << event << " runs under the USB manager's notify lock";
        return dispatch && notify;
    }

    // The last steps close and clear the callbacks: put back what the phase
    // runs on.
    void runEveryExport(bool network) {
        ExportResults results;
        StepRunner(everyExport(results)).runAll();
        expectResults(results);
        registerAll();
        if (network) {
            EnableUDPDateMode("");
            OpenKeloDevice();
        }
    }

    static void registerAll();

    FakeReceiver& m_Receiver;
    // The test's own: guards the phase and the claims of the callbacks, and
    // is never held while one runs the exports.
    std::mutex m_PhaseMutex;
    bool m_Network = false;
    std::function<bool()> m_Accept;
    std::array<std::atomic<int>, kHeardKinds> m_State{};
    bool m_Busy = false;
    std::atomic<bool> m_Failed{false};
};

EveryExportPerEvent* gEvents = nullptr;

void EveryExportPerEvent::registerAll() {
    RegisterCallBack(eOnNewData, KELO_CALLBACK(+[](KeloData*) { gEvents->heard(Heard::NewData, "OnNewData"); }));
    RegisterCallBack(eOnButtonPressed, KELO_CALLBACK(+[](int, unsigned) {
        gEvents->heard(Heard::Pressed, "OnButtonPressed");
    }));
    RegisterCallBack(eOnButtonRelease, KELO_CALLBACK(+[](int, unsigned) {
        gEvents->heard(Heard::Released, "OnButtonRelease");
    }));
    RegisterCallBack(eOnButtonDoubleClicked, KELO_CALLBACK(+[](int, unsigned) {
        gEvents->heard(Heard::DoubleClicked, "OnButtonDoubleClicked");
    }));
    RegisterCallBack(eOnKeloDriverStarted, KELO_CALLBACK(+[] { gEvents->heard(Heard::Started, "OnKeloDriverStarted"); }));
    RegisterCallBack(eOnKeloDriverFinished,
                     KELO_CALLBACK(+[] { gEvents->heard(Heard::Finished, "OnKeloDriverFinished"); }));
    RegisterCallBack(eOnDeviceInfo, KELO_CALLBACK(+[](unsigned, bool) {
        gEvents->heard(Heard::DeviceInfo, "OnDeviceInfo");
    }));
    RegisterCallBack(eOnDevCmd, KELO_CALLBACK(+[](int, unsigned char*) { gEvents->heard(Heard::DevCmd, "OnDevCmd"); }));
    RegisterCallBack(eOnCmdSetResult, KELO_CALLBACK(+[](int, bool, unsigned char*) {
        gEvents->heard(Heard::CmdSetResult, "OnCmdSetResult");
    }));
}

// The network bridge: datagrams to the library's receive port on loopback.
using Bridge = LoopbackSender;

// Until every event of the phase has run the exports, or one found a lock
// held; no time bound: a call that never returns is the test's time limit.
void waitPhase(const EveryExportPerEvent& events) {
    while (!events.phaseDone() && !events.failed()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

template <typename Feed>
void feedUntilPhaseDone(const EveryExportPerEvent& events, Feed&& feed) {
    const std::vector<Bytes64> round = eventRound();
    while (!events.phaseDone() && !events.failed()) {
        for (const Bytes64& frame : round) feed(frame);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}
}  // namespace

TEST(CallbacksOutsideLocks, EveryExportFromEachEventOnTheUsbThreadsAndOverUdp) {
    const ContextPorts ports = configureContextPorts();
    writeRecording("replay.raw", 4);
    FakeReceiver receiver(false);
    EveryExportPerEvent events(receiver);
    gEvents = &events;

    events.want({Heard::Started}, false);
    receiver.start();  // attached on the manager's monitor thread
    waitPhase(events);
    ASSERT_FALSE(events.failed());

    events.want(kFrameEvents, false);
    feedUntilPhaseDone(events, [&](const Bytes64& frame) { receiver.backend().pushReport(receiver.path(), frame); });
    ASSERT_FALSE(events.failed());

    // Detached on the read thread, which the manager's table no longer holds
    // (a 0xBB frame still queued says "finished" as well).
    events.want({Heard::Finished}, false, [&] { return receiver.usb().GetInterfaceCount() == 0; });
    receiver.backend().unplug(receiver.path());
    waitPhase(events);
    ASSERT_FALSE(events.failed());

    EnableUDPDateMode("");
    OpenKeloDevice();
    ASSERT_EQ(GetKeloError(), KVR_ERROR_NONE);
    events.want(kFrameEvents, true);
    Bridge bridge(ports.udp);
    feedUntilPhaseDone(events, [&](const Bytes64& frame) { bridge.send(frame); });
    EXPECT_FALSE(events.failed());
    UnRegisterCallBacks();
    CloseKeloDevice();
}
