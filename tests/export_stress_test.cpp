// Every export from several threads at once, in a random order of a fixed
// length, while the stamped kit's frames flow on a receiver of the fake HID
// layer and over UDP: opens and closes (ZeroMQ reopened), mode switches,
// recordings started and stopped, callbacks registered and cleared, haptic
// pulses through the exports and the ROUTER socket. No record a client gets
// is ever torn: every GetData, every OnNewData, every PUB message and the
// published-record region pass the stamp check (sim/record_stamp.h). Bounded
// by the number of calls, not by time; under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <zmq.hpp>

#include "kelo/kelodevice.h"
#include "publish/zmq_kelo_data.h"
#include "sim/record_stamp.h"
#include "sim/virtual_kit.h"
#include "support/export_steps.h"
#include "support/loopback_sender.h"

using namespace kelo;
using namespace kelo::test;

namespace {
constexpr int kThreads = 6;
// Frames each feeder sends at least, and in any case until the callers are done.
constexpr uint64_t kLeastFrames = 3000;
constexpr int kFramesBetweenPauses = 16;
constexpr auto kFeedPause = std::chrono::microseconds(300);
constexpr int kSubscriberPollMs = 50;
constexpr int kBurst = 250;

// Where a record was read.
enum Source { eGetData, eCallback, ePublication, eRegion, eSources };
const char* const kSourceNames[eSources] = {"GetData", "OnNewData", "PUB message", "region"};

// The pose of a record's part, for the report of a torn one.
std::string describe(const KeloData& record, const std::string& part) {
    auto pose = [](const auto& d) {
        char text[192];
        std::snprintf(text, sizeof text, "x %g z %g q %g %g %g %g rate %g %g %g", d.position.x, d.position.z,
                      d.rotation.x, d.rotation.y, d.rotation.z, d.rotation.w, d.angularVelocity.x,
                      d.angularVelocity.y, d.angularVelocity.z);
        return std::string(text);
    };
    if (part == "head") return pose(record.head);
    return pose(part == "left hand" ? record.leftHand : record.rightHand);
}

class TornRecords {
public:
    void check(const KeloData& record, Source source) {
        ++m_Checked[source];
        const char* part = sim::tornPart(record);
        if (!part) return;
        ++m_Torn;
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_First.empty()) {
            m_First = std::string(kSourceNames[source]) + ": " + part + " " + describe(record, part);
        }
    }
    uint64_t checked(Source source) const { return m_Checked[source].load(); }
    uint64_t torn() const { return m_Torn.load(); }
    std::string first() const {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_First;
    }

private:
    std::array<std::atomic<uint64_t>, eSources> m_Checked{};
    std::atomic<uint64_t> m_Torn{0};
    mutable std::mutex m_Mutex;
    std::string m_First;
};
TornRecords gRecords;

void onNewData(KeloData* record) { gRecords.check(*record, eCallback); }
void noOp() {}

// The fields of a publication that the stamp check reads, in the tracking
// record's places.
KeloData trackingFields(const ZmqKeloData& z) {
    KeloData r{};
    auto hand = [](ControllerData& c, const ZmqVector3& p, const ZmqQuaternion& q, uint32_t buttons, uint32_t touched,
                   const float* pad, uint32_t battery, const ZmqVector3& v, const ZmqVector3& w, uint8_t sequence) {
        c.position = {p.x, p.y, p.z};
        c.rotation = {q.x, q.y, q.z, q.w};
        c.buttons = buttons;
        c.touched = touched;
        c.touchpadX = pad[0];
        c.touchpadY = pad[1];
        c.battery = battery;
        c.velocity = {v.x, v.y, v.z};
        c.angularVelocity = {w.x, w.y, w.z};
        c.sequence = sequence;
    };
    hand(r.leftHand, z.leftPosition, z.leftRotation, z.leftButtons, z.leftTouched, z.leftTouchpad, z.leftBattery,
         z.leftVelocity, z.leftAngularVelocity, z.leftSequence);
    hand(r.rightHand, z.rightPosition, z.rightRotation, z.rightButtons, z.rightTouched, z.rightTouchpad,
         z.rightBattery, z.rightVelocity, z.rightAngularVelocity, z.rightSequence);
    r.head.position = {z.headPosition.x, z.headPosition.y, z.headPosition.z};
    r.head.rotation = {z.headRotation.x, z.headRotation.y, z.headRotation.z, z.headRotation.w};
    r.head.velocity = {z.headVelocity.x, z.headVelocity.y, z.headVelocity.z};
    r.head.angularVelocity = {z.headAngularVelocity.x, z.headAngularVelocity.y, z.headAngularVelocity.z};
    return r;
}

void checkPublication(const void* bytes, size_t size, Source source) {
    if (size != sizeof(ZmqKeloData)) {
        ADD_FAILURE() << kSourceNames[source] << " of " << size << " bytes";
        return;
    }
    ZmqKeloData z;
    std::memcpy(&z, bytes, sizeof z);
    gRecords.check(trackingFields(z), source);
}

sim::VirtualKit stampedKit() {
    sim::KitSettings settings;
    settings.stamped = true;
    settings.key = xxtea::Key{};  // the library's key while none is configured
    return sim::VirtualKit(settings);
}

// Sends frames until done is set, and at least kLeastFrames; returns how many.
template <typename Send>
uint64_t feed(const std::atomic<bool>& done, Send&& send) {
    sim::VirtualKit kit = stampedKit();
    uint64_t sent = 0;
    while (sent < kLeastFrames || !done.load()) {
        send(kit.next().bytes);
        if (++sent % kFramesBetweenPauses == 0) std::this_thread::sleep_for(kFeedPause);
    }
    return sent;
}

struct Operation {
    const char* name;
    int perThread;  // calls of each thread
    std::function<void(int thread)> call;
};
// The setters that wait up to 1.5 s for a confirmation no device sends run
// once per thread; every other operation kRounds times its share.
constexpr int kRounds = 10;
constexpr int kOnce = -1;
int callsPerThread(const Operation& op) { return op.perThread == kOnce ? 1 : op.perThread * kRounds; }

// What each calling thread owns: a DEALER client of the ROUTER socket (a
// ZeroMQ socket is one thread's), the outputs of the export steps.
struct Caller {
    std::unique_ptr<zmq::socket_t> router;
    ExportResults results;
};

std::vector<Operation> operations(std::vector<Caller>& callers, zmq::context_t& clients, const ContextPorts& ports) {
    auto caller = [&callers](int t) -> Caller& { return callers[size_t(t)]; };
    return {
        {"GetData", 50, [](int) { gRecords.check(GetData(), eGetData); }},
        // A poller's loop, which meets the frame thread's stores far more
        // often than single calls between the others do.
        {"GetData burst", 10, [](int) {
             for (int i = 0; i < kBurst; ++i) gRecords.check(GetData(), eGetData);
         }},
        {"region read", 6, [](int) {
             const std::vector<uint8_t> bytes = publishedRegionBytes();
             checkPublication(bytes.data(), bytes.size(), eRegion);
         }},
        {"OpenKeloDevice", 4, [](int) { OpenKeloDevice(); }},
        {"OpenKeloDeviceNoZMQ", 2, [](int) { OpenKeloDeviceNoZMQ(); }},
        {"CloseKeloDevice", 3, [](int) { CloseKeloDevice(); }},
        {"ZeroMQ reopen", 3, [](int) {
             CloseKeloDevice();
             OpenKeloDevice();
         }},
        {"EnableUsbDataMode", 4, [](int) { EnableUsbDataMode(); }},
        {"EnableUDPDateMode", 4, [](int) { EnableUDPDateMode(""); }},
        {"EnalebFileDataMode", 2, [](int) { EnalebFileDataMode(L"stamped.raw"); }},
        {"StartRecRawData", 3, [](int t) {
             const std::wstring path = L"recorded-" + std::to_wstring(t) + L".raw";
             StartRecRawData(path.c_str());
         }},
        {"StopRecRawData", 3, [](int) { StopRecRawData(); }},
        {"RegisterCallBack OnNewData", 5, [](int) { RegisterCallBack(eOnNewData, KELO_CALLBACK(onNewData)); }},
        {"RegisterCallBack others", 2, [](int t) {
             RegisterCallBack(t % 2 ? eOnKeloDriverStarted : eOnKeloDriverFinished, KELO_CALLBACK(noOp));
         }},
        {"UnRegisterCallBacks", 2, [](int) { UnRegisterCallBacks(); }},
        {"triggerHapticPulse", 5, [](int t) { triggerHapticPulse(1 + t % 2, 40); }},
        {"triggerHapticPulseM1", 4, [](int t) { triggerHapticPulseM1(1 + t % 2, 0.5f, 0.2f, 0.1f); }},
        {"ROUTER haptic request", 5, [&clients, &ports, caller](int t) {
             Caller& c = caller(t);
             if (!c.router) {
                 c.router = std::make_unique<zmq::socket_t>(clients, zmq::socket_type::dealer);
                 c.router->set(zmq::sockopt::linger, 0);
                 c.router->connect(loopbackEndpoint(ports.zmq.router));
             }
             const ZmqMessage request = routerRequest({{kLeftIntensityByte, 30}, {kRightIntensityByte, 30}});
             (void)c.router->send(zmq::buffer(request), zmq::send_flags::dontwait);
         }},
        {"DevSendComand", 2, [caller](int t) { DevSendComand(caller(t).results.command); }},
        {"OpenTouchPadData", 1, [](int) { OpenTouchPadData(); }},
        {"SetDeviceTypeDetail", kOnce, [](int) { SetDeviceTypeDetail(RightHand); }},
        {"SetCommunicationType", kOnce, [](int) { SetCommunicationType(Communication2_4G); }},
        {"GetDevVersion", 3, [caller](int t) {
             ExportResults& r = caller(t).results;
             GetDevVersion(t % 5, &r.a, &r.b, &r.c);
         }},
        {"GetBatteryNumber", 3, [](int t) { GetBatteryNumber(t % 4); }},
        {"GetConnectedType", 2, [](int) { GetConnectedType(); }},
        {"GetConnectedProductsType", 2, [](int) { GetConnectedProductsType(); }},
        {"GetDataMode", 2, [](int) { GetDataMode(); }},
        {"GetKeloError", 2, [](int) { EXPECT_EQ(GetKeloError(), KVR_ERROR_NONE); }},
        {"GetRunDbgData", 2, [](int) { GetRunDbgData(); }},
        {"GetTurnAroundCount", 1, [](int) { GetTurnAroundCount(); }},
        {"GetCalibrationCount", 1, [](int) { GetCalibrationCount(); }},
        {"KeloGetLinkCounters", 3, [caller](int t) { EXPECT_TRUE(KeloGetLinkCounters(&caller(t).results.counters)); }},
        {"KeloGetVersion", 1, [](int) { EXPECT_STREQ(KeloGetVersion(), KELO_VERSION_STRING); }},
        {"CreatKeloContext", 1, [](int) { EXPECT_NE(CreatKeloContext(), nullptr); }},
        {"EnableZMQData", 1, [](int) { EnableZMQData(); }},
        {"DisableZMQData", 1, [](int) { DisableZMQData(); }},
        // The stream is enciphered: the check stays on (off, its frames
        // would be decoded as they are, enciphered).
        {"EnableDataCheck", 2, [](int) { EnableDataCheck(true); }},
        {"SetCellingMode", 2, [](int t) { SetCellingMode(t % 2 == 0); }},
        {"SetHmdTrackingCenter", 2, [](int t) { SetHmdTrackingCenter(KELO_VEC3{0.0f, 0.1f * float(t), 0.0f}); }},
        {"SetHeadOriginPosition", 2, [](int t) { SetHeadOriginPosition(0.0, 1.0 + 0.1 * t, 0.0); }},
        {"setPermitHttp", 1, [](int t) { setPermitHttp(t % 2 == 0); }},
        {"SetEnableKeloDebug", 1, [](int) { SetEnableKeloDebug(false); }},
        {"SetConfig_Bool", 1, [](int) { SetConfig_Bool("bStressProbe", true); }},
        {"SetConfig_Int", 1, [](int t) { SetConfig_Int("nStressProbe", t); }},
        {"SetConfig_Double", 1, [](int t) { SetConfig_Double("dStressProbe", 0.5 * t); }},
        {"SetConfig_String", 1, [](int) { SetConfig_String("sStressProbe", "x"); }},
        {"init_Kelo_sins", 1, [](int) { EXPECT_EQ(init_Kelo_sins(), 0); }},
        {"WHO_AM_I", 1, [](int) { EXPECT_EQ(WHO_AM_I(), 37); }},
        {"Kelo_sins", 2, [caller](int t) {
             ExportResults& r = caller(t).results;
             Kelo_sins(r.airFrame, &r.imu, &r.fused, nullptr, 0);
         }},
        {"bAdapterHasOutPut", 1, [](int) { bAdapterHasOutPut("no such adapter"); }},
        {"StopFixTopWndAlpha", 1, [](int) { StopFixTopWndAlpha(); }},
    };
}

// Each thread's calls: every operation its number of times, shuffled.
std::vector<size_t> schedule(const std::vector<Operation>& ops, int thread) {
    std::vector<size_t> order;
    for (size_t i = 0; i < ops.size(); ++i) order.insert(order.end(), size_t(callsPerThread(ops[i])), i);
    std::shuffle(order.begin(), order.end(), std::mt19937(0x5EED + unsigned(thread)));
    return order;
}

}  // namespace

TEST(ExportStress, EveryExportFromSeveralThreadsWhileFramesFlowAndNoRecordIsTorn) {
    const ContextPorts ports = configureContextPorts();
    {
        sim::VirtualKit kit = stampedKit();
        ASSERT_TRUE(sim::writeKitRawDataFile("stamped.raw", kit, 2.0));
    }
    EnableDataCheck(true);
    RegisterCallBack(eOnNewData, KELO_CALLBACK(onNewData));
    OpenKeloDevice();
    ASSERT_EQ(GetKeloError(), KVR_ERROR_NONE);

    zmq::context_t clients;
    zmq::socket_t subscriber(clients, zmq::socket_type::sub);
    subscriber.set(zmq::sockopt::subscribe, "");
    subscriber.set(zmq::sockopt::rcvtimeo, kSubscriberPollMs);
    subscriber.connect(loopbackEndpoint(ports.zmq.pub));

    FakeReceiver receiver;
    LoopbackSender bridge(ports.udp);
    std::atomic<bool> settled{false};
    uint64_t usbFrames = 0, udpFrames = 0;
    std::thread usb([&] {
        usbFrames = feed(settled, [&](const sim::Frame& f) { receiver.backend().pushReport(receiver.path(), f); });
    });
    std::thread udp([&] { udpFrames = feed(settled, [&](const sim::Frame& f) { bridge.send(f); }); });
    std::thread sub([&] {
        while (!settled.load()) {
            zmq::message_t message;
            if (subscriber.recv(message)) checkPublication(message.data(), message.size(), ePublication);
        }
    });

    std::vector<Caller> callers(kThreads);
    const std::vector<Operation> ops = operations(callers, clients, ports);
    std::vector<std::atomic<int>> calls(ops.size());
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (size_t i : schedule(ops, t)) {
                ops[i].call(t);
                ++calls[i];
            }
            callers[size_t(t)].router.reset();
        });
    }
    for (std::thread& t : threads) t.join();

    // The library goes on: opened on USB with the callback, every source
    // hears the stream again.
    RegisterCallBack(eOnNewData, KELO_CALLBACK(onNewData));
    EnableUsbDataMode();
    OpenKeloDevice();
    const uint64_t callbacks = gRecords.checked(eCallback), publications = gRecords.checked(ePublication);
    while (gRecords.checked(eCallback) < callbacks + 100 || gRecords.checked(ePublication) < publications + 100)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    settled = true;
    usb.join();
    udp.join();
    sub.join();
    UnRegisterCallBacks();
    CloseKeloDevice();
    gRecords.check(GetData(), eGetData);
    EXPECT_EQ(sim::checkStamp(GetData().rightHand), sim::StampCheck::Intact);

    EXPECT_EQ(gRecords.torn(), 0u) << "first torn record: " << gRecords.first();
    int total = 0;
    for (size_t i = 0; i < ops.size(); ++i) {
        EXPECT_EQ(calls[i].load(), callsPerThread(ops[i]) * kThreads) << ops[i].name;
        total += calls[i].load();
    }
    std::printf("[stress] %d calls of %zu operations on %d threads; frames fed: %llu USB, %llu UDP; records checked: "
                "%llu GetData, %llu OnNewData, %llu PUB, %llu region\n",
                total, ops.size(), kThreads, (unsigned long long)usbFrames, (unsigned long long)udpFrames,
                (unsigned long long)gRecords.checked(eGetData), (unsigned long long)gRecords.checked(eCallback),
                (unsigned long long)gRecords.checked(ePublication), (unsigned long long)gRecords.checked(eRegion));
}
