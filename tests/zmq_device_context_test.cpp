// The device context with its production ZeroMQ part, as a client process
// sees it: OpenKeloDevice binds and publishes what GetData returns, a failed
// open reports error 1 and a later open retries, ROUTER haptics reach the
// kit, and close/reopen keeps one set of threads.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "core/kelo_winform.h"
#include "kelo/kelodevice.h"
#include "platform/datagram_socket.h"
#include "platform/paths.h"
#include "platform/port_manager.h"
#include "sim/virtual_kit.h"
#include "support/fake_context_parts.h"
#include "support/raw_tcp.h"
#include "support/zmq_fixture.h"
#include "wire/command_frames.h"
#include "wire/frame_fields.h"

namespace kelo::test {
namespace {

// Counts new-record callbacks. Nothing here sets it back to 0, so in one process a second test
// waiting for it to pass 0 would be satisfied by an earlier test's count.
std::atomic<int> gRecords{0};
void countRecord(KeloData*) { ++gRecords; }

// Reads three consecutive 4-byte floats: offset 60 covers bytes 60, 64 and 68. The label tells
// apart failures that all report from these same lines.
void expectVector(const uint8_t* record, size_t offset, const KELOVR::KVector3& v, const char* what) {
    EXPECT_FLOAT_EQ(frame::f32(record, offset), v.x) << what;
    EXPECT_FLOAT_EQ(frame::f32(record, offset + 4), v.y) << what;
    EXPECT_FLOAT_EQ(frame::f32(record, offset + 8), v.z) << what;
}

}  // namespace

TEST(ZmqDeviceContext, SubscriberReceivesWhatGetDataReturns) {
    const ZmqPorts ports = configureZmqPorts();
    LoopbackSubscriber net;
    net.sub.connect(loopbackEndpoint(ports.pub));
    OpenKeloDevice();
    ASSERT_EQ(GetKeloError(), KVR_ERROR_NONE);
    sim::VirtualKit kit;
    // A PUB socket drops what it sends before a subscription has reached it, so frames are fed
    // until one gets through. Only after that can the loop demand a message for each frame.
    ASSERT_FALSE(feedUntilPublished(kit, net.sub).empty());
    std::vector<uint8_t> last;
    for (int i = 0; i < 300; ++i) {
        KELO_WinForm::getInstance()->onLibUsbNewData(kit.next().bytes.data());
        // Each frame is received before the next one is fed. The comparison below depends on this
        // lockstep: the last message read has to come from the last frame fed, or it would be held
        // against a newer GetData().
        auto m = receiveWithin(net.sub, 1000);
        ASSERT_TRUE(m) << "frame " << i;
        ASSERT_EQ(m->size(), 322u);
        last = *m;
    }
    const KeloData d = GetData();
    const uint8_t* r = last.data();
    // The right hand's fields lie 56 bytes after the left's: position at 4 and 60, battery at 48
    // and 104. The sequences at 308 and 309 are single bytes side by side, so they are compared
    // without the word reader.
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

TEST(ZmqDeviceContext, FailedOpenReportsErrorOneAndALaterOpenRetries) {
    const ZmqPorts ports = configureZmqPorts();
    // Taking the publisher's port first is what makes the open fail. The listener must stay alive
    // through the first OpenKeloDevice() and be closed before the second, which needs the same
    // port.
    RawTcpSocket holder = RawTcpSocket::listenOn(ports.pub);
    ASSERT_TRUE(holder.valid());
    OpenKeloDevice();
    EXPECT_EQ(GetKeloError(), KVR_ERROR_UNKNOWN);
    EXPECT_FALSE(KELO_WinForm::getInstance()->isWorkLoopRunning()) << "the open stopped before the work loop";
    bool diagnosed = false;
    // rfind with position 0 can only match at the start, so this is a prefix test; whatever
    // follows the prefix in the file name is left open.
    for (const auto& entry : std::filesystem::directory_iterator("."))
        diagnosed |= entry.path().filename().string().rfind("SocketPort10314_", 0) == 0;
    EXPECT_TRUE(diagnosed);
    // Listening here works only if nothing still holds the ROUTER port. The socket is a temporary
    // that ends with the statement, ahead of the second open that has to bind this port.
    EXPECT_TRUE(RawTcpSocket::listenOn(ports.router).valid()) << "the ROUTER socket was closed again";

    holder.close();
    LoopbackSubscriber net;
    net.sub.connect(loopbackEndpoint(ports.pub));
    OpenKeloDevice();
    EXPECT_TRUE(KELO_WinForm::getInstance()->isWorkLoopRunning());
    // The error code keeps the first failure even though this open works. Success therefore has to
    // be read from the running work loop and from a 322-byte record arriving, not from
    // GetKeloError().
    EXPECT_EQ(GetKeloError(), KVR_ERROR_UNKNOWN) << "nothing resets the code";
    sim::VirtualKit kit;
    EXPECT_EQ(feedUntilPublished(kit, net.sub).size(), 322u);
    CloseKeloDevice();
}

// In network mode the haptic frames go to the bridge that sent the last datagram.
TEST(ZmqDeviceContext, RouterHapticsReachTheKit) {
    ZmqPorts ports = configureZmqPorts();
    const int udpPort = freeTcpPort();
    // The three ZeroMQ ports are written again beside the UDP port, so the sockets the test
    // connects to below keep the numbers chosen above. Doubled braces are fmt's escape for literal
    // ones. All this has to be in place before the open.
    ASSERT_TRUE(writePortConfiguration(fmt::format(R"({{"ReceiveDataPort":{},"{}":{},"{}":{},"{}":{}}})", udpPort,
                                                   kZmqPubPortKey, ports.pub, kZmqReceivePortKey, ports.router,
                                                   kCustomMsgPortKey, ports.dealer)));
    EnableUDPDateMode("");
    OpenKeloDevice();
    ASSERT_EQ(GetKeloError(), KVR_ERROR_NONE);

    const auto bridge = platform::DatagramSocket::create();
    ASSERT_EQ(bridge->open(), 0);
    // Port 0 lets the system pick a free port. The library is never told the number: it can only
    // learn it from the sender address of the datagrams below.
    ASSERT_EQ(bridge->bind(0), 0);
    const platform::Ipv4Endpoint library{*platform::parseIpv4("127.0.0.1"), uint16_t(udpPort)};
    // What the bridge receives within 200 ms (-1 when nothing came).
    uint8_t received[128];
    // The buffer has 128 bytes of room, so a datagram somewhat longer than the expected 64 shows
    // up as a wrong length instead of being cut to a matching one.
    const auto receive = [&] { return bridge->receive(received, sizeof received, 200).length; };
    RegisterCallBack(eOnNewData, reinterpret_cast<KeloCallBack>(&countRecord));
    sim::VirtualKit kit;
    const auto frame = kit.next();
    // UDP neither confirms nor repeats a datagram, so the same frame is sent again until the
    // callback has counted a record. That count proves the library has heard from the bridge and
    // has an address for the haptics.
    ASSERT_TRUE(waitFor([&] {
        bridge->sendTo(library, frame.bytes.data(), frame.bytes.size());
        return gRecords > 0;
    })) << "the bridge became the peer";

    zmq::context_t clients;
    zmq::socket_t client = dealerConnectedTo(clients, ports.router);
    // With bytes 0, 3 and 4 left at zero the message matches none of the special request kinds and
    // is taken as plain haptics. Byte 1 carries 0x40 and byte 2 stays 0, the same pair as in
    // hapticFrame(0x40, 0).
    ZmqMessage request{};
    request[1] = 0x40;
    client.send(zmq::buffer(request), zmq::send_flags::none);
    const CommandFrame want = hapticFrame(0x40, 0);
    int pulses = 0;
    // Ends after three pulses or at the first 200 ms of silence, so a missing stream fails the
    // count below instead of hanging. The first three datagrams must all be this pulse; nothing
    // else may reach the bridge before them.
    for (int64_t n; pulses < 3 && (n = receive()) > 0;) {
        ASSERT_EQ(n, 64);
        EXPECT_EQ(std::memcmp(received, want.data(), 64), 0);
        ++pulses;
    }
    EXPECT_EQ(pulses, 3) << "a stream of pulses from one request";

    ZmqMessage m1{};
    m1[0] = 200;
    // The word at 4 and the floats at 8, 12 and 16 follow the argument order of m1HapticFrame(1,
    // 0.5, 160, 20), which builds the expected frame.
    frame::putU32(m1.data(), 4, 1);
    frame::putF32(m1.data(), 8, 0.5f);
    frame::putF32(m1.data(), 12, 160.0f);
    frame::putF32(m1.data(), 16, 20.0f);
    client.send(zmq::buffer(m1), zmq::send_flags::none);
    const CommandFrame wantM1 = m1HapticFrame(1, 0.5f, 160.0f, 20.0f);
    bool sawM1 = false;
    // Pulses of the first stream may still be queued ahead of the M1 frame, so datagrams that
    // differ are read and passed over until it turns up or 200 ms go by in silence.
    for (int64_t n; !sawM1 && (n = receive()) > 0;)
        sawM1 = n == int64_t(kM1HapticLength) && std::memcmp(received, wantM1.data(), kM1HapticLength) == 0;
    EXPECT_TRUE(sawM1);
    CloseKeloDevice();
}

// Compares thread counts with those of the first open. If that was 10, a close must bring the
// count to 7 or below and a reopen back to exactly 10; a thread left behind or started twice would
// keep it above. The counts are polled because threads take a moment to start and end.
TEST(ZmqDeviceContext, CloseAndReopenKeepOneSetOfThreads) {
    configureZmqPorts();
    OpenKeloDevice();
    ASSERT_EQ(GetKeloError(), KVR_ERROR_NONE);
    const int open = processThreadCount();
    for (int i = 0; i < 5; ++i) {
        CloseKeloDevice();
        EXPECT_TRUE(waitFor([&] { return processThreadCount() <= open - 3; }))
            << "the three ZeroMQ threads end: " << processThreadCount() << " threads, " << open << " when open";
        OpenKeloDevice();
        EXPECT_TRUE(waitFor([&] { return processThreadCount() == open; }))
            << "round " << i << ": " << processThreadCount() << " threads, " << open << " at the first open";
    }
    CloseKeloDevice();
}

TEST(ZmqDeviceContext, DebugLogHasThePublishersConstructionLines) {
    using platform::joinPath;
    const std::string config = joinPath(platform::GetLocalAppDataPath(platform::AppData::Config), "KeloSDK");
    std::filesystem::create_directories(config);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before GetDataMode() runs. No device is opened in this test.
    std::ofstream(joinPath(config, "keloConfig.json"))
        << R"({"bCellingMode": false, "bDebugApp": true, "bLogPackLost": false, "bPermitHttp": false})";
    GetDataMode();
    std::ifstream in(joinPath(joinPath(joinPath(platform::GetLocalAppDataPath(platform::AppData::State), "KeloSDK"),
                                       "KeloDeviceDLL"),
                              "KeloDevice.log"),
                     std::ios::binary);  // its lines end in CR LF
    const std::string node(std::istreambuf_iterator<char>(in), {});
    const size_t started = node.find("ZMQContext() Started\r\n");
    ASSERT_NE(started, std::string::npos) << node;
    // Searching from the position of the first line proves the order as well: a Finish line
    // standing only before Started would not count.
    EXPECT_NE(node.find("ZMQContext() Finish\r\n", started), std::string::npos) << node;
}

}  // namespace kelo::test
