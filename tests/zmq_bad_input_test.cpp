// Malformed traffic on the three sockets: none of it crashes, blocks or
// changes state beyond what the request rules say, and the sockets go on
// serving well-formed clients afterwards.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include <zmq_addon.hpp>

#include "support/fake_context_parts.h"
#include "support/raw_tcp.h"
#include "support/zmq_fixture.h"
#include "wire/frame_fields.h"

namespace kelo::test {
namespace {

using Frames = std::vector<std::vector<uint8_t>>;

void sendFrames(zmq::socket_t& s, const Frames& frames) {
    for (size_t i = 0; i < frames.size(); ++i)
        s.send(zmq::buffer(frames[i]), i + 1 < frames.size() ? zmq::send_flags::sndmore : zmq::send_flags::none);
}

std::vector<uint8_t> haptic(uint8_t left, uint8_t right, size_t size = 64) {
    std::vector<uint8_t> r(size, 0);
    if (size > 1) r[1] = left;
    if (size > 2) r[2] = right;
    return r;
}

// Intensity of the last pulse the repeater sent to the left controller.
int lastLeftIntensity(const RecordingCommands& commands) {
    int last = -1;
    for (const auto& p : commands.pulses())
        if (p.device == 1) last = p.intensity;
    return last;
}

// Connects a raw TCP socket, writes bytes (maybe none) and goes away.
void rawPeerVanishes(int port, const std::string& bytes) {
    RawTcpSocket peer = RawTcpSocket::connectTo(port);
    peer.write(bytes);
}

}  // namespace

TEST_F(ZmqContextTest, RouterMessagesOfAnyShapeAreReadSafely) {
    open();
    zmq::socket_t& client = routerClient();
    struct Case {
        const char* name;
        Frames frames;
        int wantLeft;  // the intensity the request leaves, as the rules read it
    };
    const std::vector<Case> cases = {
        {"one frame", {haptic(0x11, 0)}, 0x11},
        {"three frames: the first is the request", {haptic(0x12, 0), haptic(0x7F, 0), {1, 2, 3}}, 0x12},
        {"the frame after three is a request of its own", {haptic(0x13, 0)}, 0x13},
        {"an empty frame keeps the last request's bytes", {{}}, 0x13},
        {"two bytes keep the rest", {{0, 0x14}}, 0x14},
        {"10 000 bytes are cut at 64", {haptic(0x15, 0, 10000)}, 0x15},
        {"empty frames only", {{}, {}, {}}, 0x15},
    };
    uint32_t count = 0;
    for (const Case& c : cases) {
        sendFrames(client, c.frames);
        ++count;
        ASSERT_TRUE(waitFor([&] { return context->hapticRequestCount() == count; })) << c.name;
        EXPECT_TRUE(waitFor([&] { return lastLeftIntensity(commands) == c.wantLeft; })) << c.name;
    }

    // A routing id of the longest kind, and a frame beyond the size limit
    // (libzmq drops that peer; the socket serves the next one).
    zmq::socket_t named(clients, zmq::socket_type::dealer);
    named.set(zmq::sockopt::linger, 0);
    named.set(zmq::sockopt::routing_id, std::string(255, 'r'));
    named.connect(loopbackEndpoint(ports.router));
    sendFrames(named, {haptic(0x16, 0)});
    ++count;
    ASSERT_TRUE(waitFor([&] { return context->hapticRequestCount() == count; }));
    sendFrames(named, {haptic(0x17, 0, size_t(kZmqMaxMessageBytes) + 1)});
    sendFrames(client, {haptic(0x18, 0)});
    ++count;
    ASSERT_TRUE(waitFor([&] { return context->hapticRequestCount() == count; }));
    EXPECT_TRUE(waitFor([&] { return lastLeftIntensity(commands) == 0x18; }));
}

TEST_F(ZmqContextTest, DealerMessagesOfAnyShapeAreReadSafely) {
    open();
    testing::internal::CaptureStdout();
    sendCustom(customMessage(eSetHmdCenter, {0.01f, 0.02f, 0.03f}));
    const ZmqMessage ceiling = customMessage(eSetCellingMode);
    for (size_t cut : {0u, 1u, 2u, 3u}) sendCustom(customMessage(eSetHmdCenter, {9, 9, 9}), cut);
    sendCustom(ceiling, 3);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    sendCustom(customMessage(eSetHmdCenter, {nan, 0, 0}));
    sendCustom(customMessage(eSetHmdCenter, {std::numeric_limits<float>::infinity(), 0, 0}));
    for (uint32_t type : {0u, 102u, 202u, 0xFFFFFFFFu}) sendCustom(customMessage(type));

    ZmqMessage longText = customMessage(eClientCommand);
    std::memset(longText.data() + 4, 'x', 60);
    sendCustom(longText);  // no zero byte at all
    ZmqMessage shortText = customMessage(eClientCommand);
    shortText[4] = 'y';
    sendCustom(shortText, 5);  // the bytes after it still hold the x's
    zmq::socket_t& peer = dealerPeer();
    ZmqMessage multi = customMessage(eClientCommand);
    std::memcpy(multi.data() + 4, "first", 5);
    peer.send(zmq::buffer(multi), zmq::send_flags::sndmore);
    peer.send(zmq::buffer(std::string(10000, 'z')), zmq::send_flags::none);
    settleCustomMessages();
    const std::string out = testing::internal::GetCapturedStdout();

    const ZmqKeloData r = *publishRecord(KeloData{});
    EXPECT_FLOAT_EQ(r.headPosition.y - r.headCenter.y, 0.02f) << "only the whole, finite offset was taken";
    EXPECT_FLOAT_EQ(r.headPosition.z - r.headCenter.z, 0.03f);
    EXPECT_EQ(r.ceilingMode, 0) << "a message without its type changes nothing";
    EXPECT_EQ(commandTexts(), (std::vector<std::string>{std::string(60, 'x'), "y", "first"}));
    for (const char* line : {"===Unknown Custom Zmq Msgtype==0\n", "===Unknown Custom Zmq Msgtype==102\n",
                             "===Unknown Custom Zmq Msgtype==202\n", "===Unknown Custom Zmq Msgtype==4294967295\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line;
    EXPECT_EQ(logs.count("has no type"), 5) << "0 … 3 bytes, and the cut ceiling message";
    EXPECT_EQ(logs.count("is no offset"), 2);
}

// Every kind of DEALER message that prints a line: a flood prints a few a
// second, not one per message.
TEST_F(ZmqContextTest, AFloodOfPrintingMessagesWritesAFewLines) {
    struct Case {
        ZmqMessage message;
        const char* line;
    };
    ZmqMessage ceiling = customMessage(eSetCellingMode);
    ceiling[4] = 1;
    const Case cases[] = {
        {customMessage(999), "===Unknown Custom Zmq Msgtype==999\n"},
        {customMessage(eSetHmdCenter, {0.0f, 0.1f, 0.0f}), "===eSetHmdCenter===\n"},
        {ceiling, "=Msg=eSetCellingMode===1\n"},
    };
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        testing::internal::CaptureStdout();
        for (int i = 0; i < 2000; ++i) sendCustom(c.message);
        settleCustomMessages();
        const std::string out = testing::internal::GetCapturedStdout();
        size_t lines = 0;
        for (size_t at = out.find(c.line); at != std::string::npos; at = out.find(c.line, at + 1)) ++lines;
        EXPECT_GE(lines, 1u);
        EXPECT_LE(lines, 20u) << "a few a second, not one per message";
    }
}

// A connection that never speaks ZeroMQ holds a descriptor of the process
// only for the handshake time (libzmq alone would wait 30 s).
TEST_F(ZmqContextTest, SilentConnectionsToTheRequestSocketsAreClosed) {
    open();
    RawTcpSocket router = RawTcpSocket::connectTo(ports.router);
    RawTcpSocket dealer = RawTcpSocket::connectTo(ports.dealer);
    ASSERT_TRUE(router.valid());
    ASSERT_TRUE(dealer.valid());
    constexpr int kWaitMs = 3 * kZmqHandshakeMs;
    EXPECT_TRUE(router.closedByThePeerWithin(kWaitMs)) << "ROUTER";
    EXPECT_TRUE(dealer.closedByThePeerWithin(kWaitMs)) << "DEALER";
    router.close();
    dealer.close();
    sendRequest(routerRequest({{3, 1}}));
    EXPECT_TRUE(waitFor([&] { return publishRecord(KeloData{})->clientFlags[1] == 1; })) << "still serving";
}

TEST_F(ZmqContextTest, PeersThatConnectAndVanishLeaveTheSocketsServing) {
    open();
    for (int port : {ports.pub, ports.router, ports.dealer}) {
        rawPeerVanishes(port, "");
        rawPeerVanishes(port, std::string("\xFF\0\0\0\0\0\0\0\x01\x7F", 10) + std::string(500, 'G'));
        rawPeerVanishes(port, std::string(70000, '\xAA'));
        zmq::socket_t brief(clients, port == ports.pub ? zmq::socket_type::sub : zmq::socket_type::dealer);
        brief.set(zmq::sockopt::linger, 0);
        brief.connect(loopbackEndpoint(port));
        // Gone before it may even have connected: its request may be lost.
        if (port != ports.pub) brief.send(zmq::buffer(haptic(0x21, 0, 40)), zmq::send_flags::none);
    }
    settleCustomMessages();
    // Raw bytes may pass for old-protocol messages (haptic requests of 0xAA
    // and unknown custom types); only a flag request is told apart from them.
    sendRequest(routerRequest({{3, 1}}));
    EXPECT_TRUE(waitFor([&] { return publishRecord(KeloData{})->clientFlags[1] == 1; }))
        << "a well-formed client is served";
}

// A subscriber that never reads: the PUB side drops at its high-water mark
// and the frame thread goes on publishing.
TEST_F(ZmqContextTest, ASlowSubscriberNeverHoldsUpPublication) {
    open();
    zmq::socket_t stuck(clients, zmq::socket_type::sub);
    stuck.set(zmq::sockopt::linger, 0);
    stuck.set(zmq::sockopt::rcvhwm, 10);
    stuck.set(zmq::sockopt::subscribe, "");
    stuck.connect(loopbackEndpoint(ports.pub));
    subscriber();  // settles the other subscription; the stuck one is connected by then too
    KeloData d{};
    for (int i = 0; i < 50000; ++i) {
        d.leftHand.sequence = uint8_t(i);
        context->SetWithWindowsKeloData(d, false);
    }
    // The reading subscriber lost what overflowed its own queue; once it has
    // read the rest, the next record reaches it while the stuck one stays full.
    while (receiveWithin(subscriber(), 100)) {
    }
    d.leftHand.battery = 12345;  // none of the flood carried it
    context->SetWithWindowsKeloData(d, false);
    bool latest = false;
    for (auto m = receiveWithin(subscriber()); m && !latest; m = receiveWithin(subscriber()))
        latest = frame::u32(m->data(), 48) == 12345;
    EXPECT_TRUE(latest) << "the record after the flood reaches a reading subscriber";
}

}  // namespace kelo::test
