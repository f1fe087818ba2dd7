// The firmware-version query against the virtual kit: a client polling
// GetDevVersion while the kit plays a network bridge over a real UDP socket,
// and a first-generation kit behind the USB face whose replies are
// enciphered with the configured key.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "base/kelo_config.h"
#include "kelo/kelodevice.h"
#include "sim/virtual_kit.h"
#include "support/free_ports.h"
#include "support/version_fixture.h"
#include "support/zmq_fixture.h"
#include "wire/frame_fields.h"
#include "platform/port_manager.h"
#include "wire/frame_key.h"

using namespace kelo;
using namespace kelo::test;
using Clock = std::chrono::steady_clock;

namespace {
// Starts at 0.0.0, which equals none of the versions the test waits for, so a device not yet known
// cannot pass as finished.
struct Version {
    uint16_t a = 0, b = 0, c = 0;
    bool operator==(const Version&) const = default;
};

// Besides reading the version, the exported call starts a query process when one is needed, so
// polling through this helper also drives the exchange.
Version exported(int device) {
    Version v;
    GetDevVersion(device, &v.a, &v.b, &v.c);
    return v;
}
}  // namespace

// Runs the library through its exported functions with real sockets. The test thread plays the
// bridge: it sends tracking frames, answers the version queries that come back on the same socket,
// and polls like a client until all four versions are right.
TEST(VersionEndToEnd, KitOverUdpTellsAPollingClientItsVersions) {
    const int port = freeUdpPort();
    // The three TCP ports must differ from each other, so a repeated number is drawn again below.
    // The UDP port needs no such check, as UDP has its own port numbers.
    const int pub = freeTcpPort();
    int router = freeTcpPort(), dealer = freeTcpPort();
    while (router == pub) router = freeTcpPort();
    while (dealer == pub || dealer == router) dealer = freeTcpPort();
    // The ports are written before OpenKeloDevice, so that the library opens on the free ones
    // chosen here.
    ASSERT_TRUE(writePortConfiguration(fmt::format(R"({{"ReceiveDataPort":{},"{}":{},"{}":{},"{}":{}}})", port,
                                                   kZmqPubPortKey, pub, kZmqReceivePortKey, router,
                                                   kCustomMsgPortKey, dealer)));
    EnableUDPDateMode("127.0.0.1");
    OpenKeloDevice();
    ASSERT_EQ(GetKeloError(), 0);
    // A client on the DEALER socket hears the need-update mask at the end.
    zmq::context_t clients;
    zmq::socket_t client(clients, zmq::socket_type::dealer);
    // Connected before the first frame is sent, so the client is already there when the mask
    // message goes out at the end of the query.
    client.connect(loopbackEndpoint(dealer));

    int bridge = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(bridge, 0);
    ::fcntl(bridge, F_SETFL, O_NONBLOCK);
    sockaddr_in library{};
    library.sin_family = AF_INET;
    library.sin_port = htons(uint16_t(port));
    library.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The bridge socket is never bound by hand: the first sendto gives it a local port, and the
    // queries are read from that same socket.
    auto send = [&](const uint8_t* data, size_t size) {
        ::sendto(bridge, data, size, 0, reinterpret_cast<sockaddr*>(&library), sizeof library);
    };

    sim::VersionReplySettings settings;  // 2.1.5, 2.9.1, 2.8.3, 2.2.0
    // Sixteen full replies are the least needed, four equal ones for each of four devices; lost
    // and empty replies come on top. Should a process reach its query limit first, the next poll
    // starts another.
    settings.dropEvery = 6;
    settings.zeroFirst = 2;
    sim::VersionResponder responder(settings, xxtea::Key{});
    sim::VirtualKit kit;

    // Capturing starts before the exchange, because the version line is printed as soon as the
    // last version is known.
    testing::internal::CaptureStdout();
    const Version want[4] = {{2, 1, 5}, {2, 9, 1}, {2, 8, 3}, {2, 2, 0}};
    Version seen[4];
    const auto start = Clock::now();
    auto lastPoll = start;
    bool allKnown = false;
    while (!allKnown && Clock::now() - start < std::chrono::seconds(30)) {
        const sim::KitFrame frame = kit.next();
        send(frame.bytes.data(), frame.bytes.size());
        uint8_t datagram[256];
        // The socket does not block, so recv returns -1 once nothing is waiting. That ends the
        // loop, and the next tracking frame goes out without delay.
        for (ssize_t n; (n = ::recv(bridge, datagram, sizeof datagram, 0)) > 0;) {
            if (std::optional<sim::Frame> reply = responder.answer(datagram, size_t(n)))
                send(reply->data(), reply->size());
        }
        if (Clock::now() - lastPoll > std::chrono::milliseconds(50)) {
            lastPoll = Clock::now();
            allKnown = true;
            for (int device = 0; device < 4; ++device) {
                // Read in a statement of its own, so every device is polled even after an earlier
                // one did not match, and a failure can show all four values.
                seen[device] = exported(device);
                allKnown = allKnown && seen[device] == want[device];
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(1000));
    }
    std::optional<std::vector<uint8_t>> message;
    // Other messages may come first on this socket, so up to five are read until one starts with
    // 201. The last one read may still be something else, which is why the number is checked again
    // below.
    for (int i = 0; i < 5 && (!message || frame::u32(message->data(), 0) != 201); ++i) message = receiveWithin(client);
    CloseKeloDevice();
    const std::string out = testing::internal::GetCapturedStdout();
    ::close(bridge);
    for (int device = 0; device < 4; ++device)
        EXPECT_EQ(seen[device], want[device]) << "device " << device << " after " << responder.counts().queries
                                              << " queries";
    ASSERT_TRUE(message) << "no 201 message on the DEALER socket";
    ASSERT_GE(message->size(), 8u);
    EXPECT_EQ(frame::u32(message->data(), 0), 201u);
    // 0x5 is binary 0101: bit 0 for the head at 2.1 and bit 2 for the right controller at 2.8. The
    // left one (bit 1) and the base (bit 3) are new enough.
    EXPECT_EQ(frame::u32(message->data(), 4), 0x5u) << "head and right controller want an update";
    EXPECT_GT(responder.counts().dropped, 0u) << "the watchdog repeated lost queries";
    EXPECT_THAT(out, testing::HasSubstr("Ver:Head:(2,1)Left:(2,9)Right:(2,8)Base:(2,2)\nVX1ProDevNeedUpdate:0x5"));
}

TEST(VersionEndToEnd, FirstGenerationKitThroughTheUsbFaceWithTheConfiguredKey) {
    KeloConfig::instance().setValue(configkey::kFrameKey, "0f1e2d3c4b5a69788796a5b4c3d2e1f0");
    FakeContext fx;  // made after the setting: it reads the key
    DeviceEventLog events;
    fx.context->SetDeviceEventListener(&events);
    const xxtea::Key key = loadFrameKey(KeloConfig::instance());
    ASSERT_NE(key, xxtea::Key{});

    sim::VersionReplySettings settings;
    settings.head = {2, 3, 9};
    settings.left = {2, 4, 0};
    settings.right = {2, 4, 0};
    settings.base = {3, 1, 0};
    settings.zeroFirst = 1;  // the first answer is empty: asked again at once
    settings.dropEvery = 2;  // the second is lost: asked again after 501 ms
    KitPump kit(fx, settings, key, firstGenFrame());
    kit.pump();
    // This first read is only there to start the query process; the values it returns are not
    // looked at.
    uint16_t a = 0, b = 0, c = 0;
    fx.context->getDevVersion(0, &a, &b, &c);
    ASSERT_TRUE(kit.pumpUntil([&] { return !events.infos().empty(); }));
    // One query gets the empty answer, one is lost and the third is answered in full. A
    // first-generation reply carries all four devices at once, so a single good one completes the
    // cache.
    EXPECT_EQ(kit.counts().queries, 3u);
    EXPECT_EQ(events.infos(), (std::vector<DeviceEventLog::Info>{{0xF, true}}));
    EXPECT_EQ(needUpdateMasks(fx), std::vector<uint32_t>{0xF});
    fx.context->getDevVersion(0, &a, &b, &c);
    // The kit was given 2.3.9 for the head, yet 2.3.0 comes back.
    EXPECT_EQ(std::tie(a, b, c), std::make_tuple(2, 3, 0)) << "a first-generation reply has no third number";
    fx.context->getDevVersion(3, &a, &b, &c);
    EXPECT_EQ(std::tie(a, b, c), std::make_tuple(3, 1, 0));
}
