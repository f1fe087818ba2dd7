// The device context with its production ZeroMQ part, as a client process
// sees it: OpenKeloDevice binds and publishes what GetData returns, a failed
// open reports error 1 and a later open retries, ROUTER haptics reach the
// kit, and close/reopen keeps one set of threads.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "core/kelo_winform.h"
#include "kelo/kelodevice.h"
#include "platform/memory_shared.h"
#include "platform/port_manager.h"
#include "sim/virtual_kit.h"
#include "support/fake_context_parts.h"
#include "support/region_holder.h"
#include "support/zmq_fixture.h"
#include "wire/command_frames.h"
#include "wire/frame_fields.h"

namespace kelo::test {
namespace {

struct Loopback {
    Loopback() {
        sub.set(zmq::sockopt::linger, 0);
        sub.set(zmq::sockopt::reconnect_ivl, 10);
        sub.set(zmq::sockopt::subscribe, "");
    }
    zmq::context_t clients;
    zmq::socket_t sub{clients, zmq::socket_type::sub};
};

// Frames of the virtual kit through the USB face until the subscriber has
// one publication; the kit's next frames follow.
std::vector<uint8_t> feedUntilPublished(sim::VirtualKit& kit, zmq::socket_t& sub) {
    for (int i = 0; i < 2000; ++i) {
        KELO_WinForm::getInstance()->onLibUsbNewData(kit.next().bytes.data());
        if (auto m = receiveWithin(sub, 5)) return *m;
    }
    return {};
}

std::atomic<int> gRecords{0};
void countRecord(KeloData*) { ++gRecords; }

void expectVector(const uint8_t* record, size_t offset, const KELOVR::KVector3& v, const char* what) {
    EXPECT_FLOAT_EQ(frame::f32(record, offset), v.x) << what;
    EXPECT_FLOAT_EQ(frame::f32(record, offset + 4), v.y) << what;
    EXPECT_FLOAT_EQ(frame::f32(record, offset + 8), v.z) << what;
}

}  // namespace

TEST(ZmqDeviceContext, SubscriberReceivesWhatGetDataReturns) {
    const ZmqPorts ports = configureZmqPorts();
    Loopback net;
    net.sub.connect(loopbackEndpoint(ports.pub));
    OpenKeloDevice();
    ASSERT_EQ(GetKeloError(), KVR_ERROR_NONE);
    sim::VirtualKit kit;
    ASSERT_FALSE(feedUntilPublished(kit, net.sub).empty());
    std::vector<uint8_t> last;
    for (int i = 0; i < 300; ++i) {
        KELO_WinForm::getInstance()->onLibUsbNewData(kit.next().bytes.data());
        auto m = receiveWithin(net.sub, 1000);
        ASSERT_TRUE(m) << "frame " << i;
        ASSERT_EQ(m->size(), 322u);
        last = *m;
    }
    const KeloData d = GetData();
    const uint8_t* r = last.data();
    expectVector(r, 4, d.leftHand.position, "left position");
    expectVector(r, 60, d.rightHand.position, "right position");
    expectVector(r, 116, d.head.position, "head position");
    expectVector(r, 128, d.head.originPosition, "head origin");
    expectVector(r, 236, d.leftHand.velocity, "left velocity");
    expectVector(r, 284, d.head.velocity, "head velocity");
    EXPECT_FLOAT_EQ(frame::f32(r, 156), d.head.rotation.w);
    EXPECT_FLOAT_EQ(frame::f32(r, 84), d.rightHand.rotation.w);
    EXPECT_EQ(frame::u32(r, 32), d.leftHand.buttons);
    EXPECT_EQ(frame::u32(r, 48), d.leftHand.battery);
    EXPECT_EQ(frame::u32(r, 104), d.rightHand.battery);
    EXPECT_EQ(frame::u32(r, 160), d.head.statusFlag);
    EXPECT_EQ(frame::u32(r, 168), d.baseStation.battery);
    EXPECT_EQ(r[308], d.leftHand.sequence);
    EXPECT_EQ(r[309], d.rightHand.sequence);
    CloseKeloDevice();
}

// Another process keeps the published-record region's mutex (a reader stopped
// in a debugger) for about a second while frames flow: every frame still
// reaches GetData, the callbacks and the subscriber, readers waiting on the
// event still wake, and once it lets go the region gets the newest record.
TEST(ZmqDeviceContext, AProcessHoldingTheRegionCostsRegionCopiesNeverTracking) {
    RegionHolder holder(kPublishRegionName);  // forked before any thread
    LogCapture logs;
    const ZmqPorts ports = configureZmqPorts();
    Loopback net;
    net.sub.connect(loopbackEndpoint(ports.pub));
    RegisterCallBack(eOnNewData, reinterpret_cast<KeloCallBack>(&countRecord));
    OpenKeloDevice();
    ASSERT_EQ(GetKeloError(), KVR_ERROR_NONE);
    sim::VirtualKit kit;
    ASSERT_FALSE(feedUntilPublished(kit, net.sub).empty());
    auto region = MemoryShared::create(kPublishRegionName);

    ASSERT_TRUE(holder.hold());
    constexpr int kFramesWhileHeld = 200;
    const uint32_t pulsesBefore = region->pulseSequence();
    const int recordsBefore = gRecords;
    for (int i = 0; i < kFramesWhileHeld; ++i) {
        const sim::KitFrame frame = kit.next();
        KELO_WinForm::getInstance()->onLibUsbNewData(frame.bytes.data());
        auto m = receiveWithin(net.sub, 1000);
        ASSERT_TRUE(m) << "frame " << i;
        EXPECT_EQ((*m)[309], frame.expected.rightHand.sequence) << "frame " << i;
        EXPECT_EQ(GetData().rightHand.sequence, frame.expected.rightHand.sequence) << "frame " << i;
    }
    EXPECT_EQ(gRecords - recordsBefore, kFramesWhileHeld);
    EXPECT_EQ(region->pulseSequence() - pulsesBefore, uint32_t(kFramesWhileHeld)) << "one pulse per publication";
    EXPECT_TRUE(holder.release()) << "held all along, not given up on its own";

    EXPECT_EQ(logs.count(regionBusyLine("published record", kPublishRegionName)), 1);
    EXPECT_EQ(logs.count("skipped copies"), 0) << "counted until a copy gets through";
    KELO_WinForm::getInstance()->onLibUsbNewData(kit.next().bytes.data());
    auto newest = receiveWithin(net.sub, 1000);
    ASSERT_TRUE(newest);
    EXPECT_EQ(publishedRegionBytes(), *newest);
    EXPECT_EQ(logs.count(regionFreeLine("published record", kPublishRegionName, kFramesWhileHeld)), 1);
    EXPECT_EQ(logs.count("skipped copies"), 1);
    CloseKeloDevice();
    // Its last line written before the capture goes.
    EXPECT_TRUE(waitFor([] { return !KELO_WinForm::getInstance()->isWorkLoopRunning(); }));
}

TEST(ZmqDeviceContext, FailedOpenReportsErrorOneAndALaterOpenRetries) {
    const ZmqPorts ports = configureZmqPorts();
    const int holder = listenOnLoopback(ports.pub);
    ASSERT_GE(holder, 0);
    OpenKeloDevice();
    EXPECT_EQ(GetKeloError(), KVR_ERROR_UNKNOWN);
    EXPECT_FALSE(KELO_WinForm::getInstance()->isWorkLoopRunning()) << "the open stopped before the work loop";
    bool diagnosed = false;
    for (const auto& entry : std::filesystem::directory_iterator("."))
        diagnosed |= entry.path().filename().string().rfind("SocketPort10314_", 0) == 0;
    EXPECT_TRUE(diagnosed);
    const int router = listenOnLoopback(ports.router);
    EXPECT_GE(router, 0) << "the ROUTER socket was closed again";
    ::close(router);

    ::close(holder);
    Loopback net;
    net.sub.connect(loopbackEndpoint(ports.pub));
    OpenKeloDevice();
    EXPECT_TRUE(KELO_WinForm::getInstance()->isWorkLoopRunning());
    EXPECT_EQ(GetKeloError(), KVR_ERROR_UNKNOWN) << "nothing resets the code";
    sim::VirtualKit kit;
    EXPECT_EQ(feedUntilPublished(kit, net.sub).size(), 322u);
    CloseKeloDevice();
}

// In network mode the haptic frames go to the bridge that sent the last datagram.
TEST(ZmqDeviceContext, RouterHapticsReachTheKit) {
    ZmqPorts ports = configureZmqPorts();
    const int udpPort = freeTcpPort();
    ASSERT_TRUE(writePortConfiguration(fmt::format(R"({{"ReceiveDataPort":{},"{}":{},"{}":{},"{}":{}}})", udpPort,
                                                   kZmqPubPortKey, ports.pub, kZmqReceivePortKey, ports.router,
                                                   kCustomMsgPortKey, ports.dealer)));
    EnableUDPDateMode("");
    OpenKeloDevice();
    ASSERT_EQ(GetKeloError(), KVR_ERROR_NONE);

    int bridge = ::socket(AF_INET, SOCK_DGRAM, 0);
    timeval timeout{0, 200000};
    ::setsockopt(bridge, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in library{};
    library.sin_family = AF_INET;
    library.sin_port = htons(uint16_t(udpPort));
    library.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    RegisterCallBack(eOnNewData, reinterpret_cast<KeloCallBack>(&countRecord));
    sim::VirtualKit kit;
    const auto frame = kit.next();
    ASSERT_TRUE(waitFor([&] {
        ::sendto(bridge, frame.bytes.data(), frame.bytes.size(), 0, reinterpret_cast<sockaddr*>(&library),
                 sizeof library);
        return gRecords > 0;
    })) << "the bridge became the peer";

    zmq::context_t clients;
    zmq::socket_t client(clients, zmq::socket_type::dealer);
    client.set(zmq::sockopt::linger, 0);
    client.connect(loopbackEndpoint(ports.router));
    ZmqMessage request{};
    request[1] = 0x40;
    client.send(zmq::buffer(request), zmq::send_flags::none);
    const CommandFrame want = hapticFrame(0x40, 0);
    int pulses = 0;
    uint8_t received[128];
    for (ssize_t n; pulses < 3 && (n = ::recv(bridge, received, sizeof received, 0)) > 0;) {
        ASSERT_EQ(n, 64);
        EXPECT_EQ(std::memcmp(received, want.data(), 64), 0);
        ++pulses;
    }
    EXPECT_EQ(pulses, 3) << "a stream of pulses from one request";

    ZmqMessage m1{};
    m1[0] = 200;
    frame::putU32(m1.data(), 4, 1);
    frame::putF32(m1.data(), 8, 0.5f);
    frame::putF32(m1.data(), 12, 160.0f);
    frame::putF32(m1.data(), 16, 20.0f);
    client.send(zmq::buffer(m1), zmq::send_flags::none);
    const CommandFrame wantM1 = m1HapticFrame(1, 0.5f, 160.0f, 20.0f);
    bool sawM1 = false;
    for (ssize_t n; !sawM1 && (n = ::recv(bridge, received, sizeof received, 0)) > 0;)
        sawM1 = n == ssize_t(kM1HapticLength) && std::memcmp(received, wantM1.data(), kM1HapticLength) == 0;
    EXPECT_TRUE(sawM1);
    ::close(bridge);
    CloseKeloDevice();
}

TEST(ZmqDeviceContext, CloseAndReopenKeepOneSetOfThreads) {
    configureZmqPorts();
    OpenKeloDevice();
    ASSERT_EQ(GetKeloError(), KVR_ERROR_NONE);
    const int open = processThreadCount();
    for (int i = 0; i < 5; ++i) {
        CloseKeloDevice();
        EXPECT_TRUE(waitFor([&] { return processThreadCount() <= open - 3; })) << "the three ZeroMQ threads end";
        OpenKeloDevice();
        EXPECT_TRUE(waitFor([&] { return processThreadCount() == open; })) << "round " << i;
    }
    CloseKeloDevice();
}

TEST(ZmqDeviceContext, DebugLogHasThePublishersConstructionLines) {
    const std::string config = std::string(std::getenv("XDG_CONFIG_HOME")) + "/KeloSDK";
    std::filesystem::create_directories(config);
    std::ofstream(config + "/keloConfig.json")
        << R"({"bCellingMode": false, "bDebugApp": true, "bLogPackLost": false, "bPermitHttp": false})";
    GetDataMode();
    std::ifstream in(std::string(std::getenv("XDG_STATE_HOME")) + "/KeloSDK/KeloDeviceDLL/KeloDevice.log");
    const std::string node(std::istreambuf_iterator<char>(in), {});
    const size_t started = node.find("ZMQContext() Started\r\n");
    ASSERT_NE(started, std::string::npos) << node;
    EXPECT_NE(node.find("ZMQContext() Finish\r\n", started), std::string::npos) << node;
}

// A client that leaves with exit() while the request threads poll, a pulse
// stream runs and frames are published: the process ends with status 0.
TEST(ZmqDeviceContext, ExitWithoutCloseWhileThePublishingThreadsRunEndsCleanly) {
    for (int delayMs : {0, 5, 60}) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const ZmqPorts ports = configureZmqPorts();
            OpenKeloDevice();
            zmq::context_t clients;
            zmq::socket_t client(clients, zmq::socket_type::dealer);
            client.set(zmq::sockopt::linger, 0);
            client.connect(loopbackEndpoint(ports.router));
            ZmqMessage request{};
            request[1] = 0x30;
            client.send(zmq::buffer(request), zmq::send_flags::none);
            sim::VirtualKit kit;
            for (int i = 0; i < 20; ++i) KELO_WinForm::getInstance()->onLibUsbNewData(kit.next().bytes.data());
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            std::exit(GetKeloError() == KVR_ERROR_NONE ? 0 : 3);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status)) << "delay " << delayMs << " signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0) << "delay " << delayMs;
    }
}

}  // namespace kelo::test
