// The UDP receiver over real loopback sockets: echo answers, datagram kinds,
// time-outs and their log lines, the learned peer and the allowed-peer filter.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "base/logging.h"
#include "platform/port_manager.h"
#include "support/fake_clock.h"
#include "support/loopback_sender.h"
#include "transport/kudp.h"

namespace kelo {
namespace {

constexpr uint8_t kSentinel = 0xEE;

class LogCapture : public spdlog::sinks::base_sink<std::mutex> {
public:
    int count(spdlog::level::level_enum level, const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        int n = 0;
        for (auto& [l, m] : m_Lines) n += (l == level && m.find(text) != std::string::npos);
        return n;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        m_Lines.emplace_back(msg.level, std::string(msg.payload.data(), msg.payload.size()));
    }
    void flush_() override {}

private:
    std::vector<std::pair<spdlog::level::level_enum, std::string>> m_Lines;
};

// A bridge on a loopback address of its own.
class Sender : public test::LoopbackSender {
public:
    explicit Sender(const char* address = "127.0.0.1") : LoopbackSender(0, address) {
        EXPECT_NE(localPort(), 0);
    }
    void send(uint16_t port, const std::vector<uint8_t>& bytes) { ASSERT_TRUE(sendTo(port, bytes.data(), bytes.size())); }
    uint16_t port() const { return localPort(); }
};

// Whether a datagram from a sender bound to 127.0.0.2 arrives as from
// there. Wine binds a socket to every address (keeping only the interface)
// and so sends from 127.0.0.1 whatever the sender was bound to: a receiver
// cannot tell two loopback senders apart there.
bool secondLoopbackSenderIsSeenAsSuch() {
    auto probe = platform::DatagramSocket::create();
    if (probe->open() != 0 || probe->bind(0) != 0) return false;
    Sender other("127.0.0.2");
    other.send(probe->localPort(), {0x01});
    uint8_t byte = 0;
    return probe->receive(&byte, 1, 2000).from.address == 0x7F000002u;
}
constexpr const char* kOneLoopbackSender = "the system sends from 127.0.0.1 for a sender bound to 127.0.0.2 (Wine)";

std::vector<uint8_t> datagram(size_t length, std::initializer_list<uint8_t> head) {
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = uint8_t(0x30 + i % 200);
    size_t i = 0;
    for (uint8_t b : head) if (i < length) bytes[i++] = b;
    return bytes;
}

class UdpReceiverTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_Log = std::make_shared<LogCapture>();
        log::logHandle()->sinks().push_back(m_Log);
        m_Udp = std::make_unique<KUDP>(0, platform::DatagramSocket::create, m_Clock);
        ASSERT_NE(m_Udp->LocalPort(), 0);
        m_Block.fill(kSentinel);
    }
    void TearDown() override {
        auto& sinks = log::logHandle()->sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), m_Log), sinks.end());
    }
    int receive() {
        m_Kind = 0;
        m_Payload = nullptr;
        return m_Udp->RecUdpData(m_Block.data(), m_Kind, m_Payload);
    }
    uint16_t port() const { return m_Udp->LocalPort(); }

    std::shared_ptr<LogCapture> m_Log;
    test::FakeClock m_Clock;
    std::unique_ptr<KUDP> m_Udp;
    std::array<uint8_t, kReadBlockSize> m_Block{};
    uint32_t m_Kind = 0;
    const uint8_t* m_Payload = nullptr;
};

TEST_F(UdpReceiverTest, EchoRequestIsAnsweredAndTheFollowingFrameReturnedInTheSameCall) {
    Sender bridge;
    const auto echo = datagram(32, {0x15, 0x04, 0x20, 0x78});
    const auto frame = datagram(64, {0x69, 0x01});
    bridge.send(port(), echo);
    bridge.send(port(), echo);
    bridge.send(port(), frame);

    ASSERT_EQ(receive(), 64);
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), m_Block.begin()));
    EXPECT_EQ(m_Block[64], kSentinel);
    EXPECT_EQ(m_Kind, 0u);
    EXPECT_EQ(bridge.receive(), echo);
    EXPECT_EQ(bridge.receive(), echo);
    EXPECT_EQ(m_Log->count(spdlog::level::info, "RecvUdpData Success"), 1);
}

TEST_F(UdpReceiverTest, SRecordOnlyWithItsTagAndLength) {
    Sender bridge;
    const auto sRecord = datagram(288, {'S'});
    bridge.send(port(), sRecord);
    ASSERT_EQ(receive(), 288);
    EXPECT_TRUE(std::equal(sRecord.begin(), sRecord.end(), m_Block.begin()));
    EXPECT_EQ(m_Block[288], kSentinel);

    // Same length, other tag: goes on to the later rows and ends as unknown.
    m_Block.fill(kSentinel);
    bridge.send(port(), datagram(288, {'T'}));
    EXPECT_EQ(receive(), -1);
    EXPECT_EQ(m_Block[0], kSentinel);
    EXPECT_EQ(m_Log->count(spdlog::level::warn, "Unkown UDP Lenth and Type"), 1);
}

TEST_F(UdpReceiverTest, HeadsetDatagramHandsOverFrameAndImuPayload) {
    Sender bridge;
    auto headset = datagram(120, {10, 0, 0, 0, 0x69});
    bridge.send(port(), headset);
    // Block holds bytes 4..119: the 64-byte frame first.
    ASSERT_EQ(receive(), 116);
    EXPECT_EQ(m_Kind, 10u);
    EXPECT_TRUE(std::equal(headset.begin() + 4, headset.end(), m_Block.begin()));
    EXPECT_EQ(m_Block[116], kSentinel);
    ASSERT_NE(m_Payload, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(m_Payload, m_Payload + 52), std::vector<uint8_t>(headset.begin() + 68, headset.end()));
}

TEST_F(UdpReceiverTest, ShortHeadsetDatagramHandsOverItsFrameButNoImuPayload) {
    Sender bridge;
    // A whole frame at 4..67 but no whole inertial record after it.
    for (size_t length : {68u, 119u}) {
        m_Block.fill(kSentinel);
        const auto headset = datagram(length, {10, 0, 0, 0, 0x69});
        bridge.send(port(), headset);
        ASSERT_EQ(receive(), int(length - 4)) << length;
        EXPECT_TRUE(std::equal(headset.begin() + 4, headset.end(), m_Block.begin()));
        EXPECT_EQ(m_Block[length - 4], kSentinel);
        EXPECT_EQ(m_Kind, 0u);
        EXPECT_EQ(m_Payload, nullptr);
    }
    // Not even the frame: nothing to dispatch.
    for (size_t length : {5u, 67u}) {
        m_Block.fill(kSentinel);
        bridge.send(port(), datagram(length, {10, 0, 0, 0}));
        EXPECT_EQ(receive(), -1) << length;
        EXPECT_EQ(m_Kind, 0u);
        EXPECT_EQ(m_Payload, nullptr);
        EXPECT_EQ(m_Block[0], kSentinel);
    }
    EXPECT_EQ(m_Log->count(spdlog::level::warn, "Unkown UDP Lenth and Type"), 2);
}

TEST_F(UdpReceiverTest, UnknownDatagramIsWarnedAndNotDispatched) {
    Sender bridge;
    bridge.send(port(), datagram(100, {0x42, 0x01}));
    EXPECT_EQ(receive(), -1);
    EXPECT_EQ(m_Block[0], kSentinel);
    EXPECT_EQ(m_Kind, 0u);
    EXPECT_EQ(m_Log->count(spdlog::level::warn, "Unkown UDP Lenth and Type"), 1);
}

// Every datagram the receiver turns away for its length is counted with its
// reason, so that what a bridge sent adds up to what was dispatched and what
// was turned away; a receive that times out is no datagram.
TEST_F(UdpReceiverTest, DatagramsTurnedAwayForTheirLengthAreCountedByReason) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        uint64_t UdpLinkState::*counter;  // null: dispatched
    };
    const Case cases[] = {
        {"empty", {}, &UdpLinkState::shortDatagrams},
        {"one byte", datagram(1, {0x69}), &UdpLinkState::shortDatagrams},
        {"four bytes", datagram(4, {0x69}), &UdpLinkState::shortDatagrams},
        {"a frame cut to 40 bytes", datagram(40, {0x69}), &UdpLinkState::unknownDatagrams},
        {"100 bytes of no kind", datagram(100, {0x42}), &UdpLinkState::unknownDatagrams},
        {"longer than the buffer", datagram(1301, {'U'}), &UdpLinkState::longDatagrams},
        {"a frame", datagram(64, {0x69}), nullptr},
        {"a headset datagram", datagram(120, {10, 0, 0, 0}), nullptr},
    };
    Sender bridge;
    UdpLinkState want;
    for (const Case& c : cases) {
        bridge.send(port(), c.bytes);
        EXPECT_EQ(receive() > 0, c.counter == nullptr) << c.what;
        if (c.counter) ++(want.*c.counter);
        const UdpLinkState got = m_Udp->linkState();
        EXPECT_EQ(got.shortDatagrams, want.shortDatagrams) << c.what;
        EXPECT_EQ(got.unknownDatagrams, want.unknownDatagrams) << c.what;
        EXPECT_EQ(got.longDatagrams, want.longDatagrams) << c.what;
    }
    EXPECT_EQ(receive(), -1);  // 2-s time-out
    EXPECT_EQ(m_Udp->linkState().shortDatagrams, want.shortDatagrams);
}

TEST_F(UdpReceiverTest, LongURecordIsCutToTheBlock) {
    Sender bridge;
    auto record = datagram(1300, {'U'});
    bridge.send(port(), record);
    ASSERT_EQ(receive(), int(kReadBlockSize));
    EXPECT_TRUE(std::equal(record.begin(), record.begin() + kReadBlockSize, m_Block.begin()));
}

TEST_F(UdpReceiverTest, DatagramLongerThanTheReceiveBufferIsAFailedReceive) {
    Sender bridge;
    bridge.send(port(), datagram(1301, {'U'}));
    EXPECT_EQ(receive(), -1);
    EXPECT_EQ(m_Block[0], kSentinel);
    EXPECT_FALSE(m_Udp->HasPeer());
}

TEST_F(UdpReceiverTest, TimeOutWithoutEarlierFrameIsQuiet) {
    EXPECT_EQ(receive(), -1);
    EXPECT_EQ(m_Block[0], kSentinel);
    EXPECT_EQ(m_Log->count(spdlog::level::warn, "RecUdpData:Lenth:"), 0);
}

TEST_F(UdpReceiverTest, TimeOutAfterFrameWarnsOncePerStretch) {
    Sender bridge;
    bridge.send(port(), datagram(64, {0x69}));
    ASSERT_EQ(receive(), 64);
    m_Block.fill(kSentinel);
    EXPECT_EQ(receive(), -1);  // 2-s time-out
    EXPECT_EQ(m_Block[0], kSentinel);
    EXPECT_EQ(m_Log->count(spdlog::level::warn, "RecUdpData:Lenth:%-1 LastErrorCode = " + std::to_string(EAGAIN)), 1);

    // A short datagram in the same failure stretch adds no warning; the next
    // frame starts a new stretch with its own success line.
    bridge.send(port(), datagram(4, {0x69}));
    EXPECT_EQ(receive(), -1);
    EXPECT_EQ(m_Log->count(spdlog::level::warn, "RecUdpData:Lenth:"), 1);
    bridge.send(port(), datagram(64, {0x69}));
    EXPECT_EQ(receive(), 64);
    EXPECT_EQ(m_Log->count(spdlog::level::info, "RecvUdpData Success"), 2);
}

TEST_F(UdpReceiverTest, FloodIsDeliveredWholeAndInOrder) {
    Sender bridge;
    // Rounds small enough for the socket's queue: each is sent whole, then
    // read back, the later ones without a wait for each datagram.
    constexpr int kRounds = 4, kPerRound = 50;
    int next = 0;
    for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kPerRound; ++i) {
            const int n = round * kPerRound + i;
            bridge.send(port(), datagram(64, {0x69, uint8_t(n), uint8_t(n >> 8)}));
        }
        for (int i = 0; i < kPerRound; ++i, ++next) {
            ASSERT_EQ(receive(), 64) << next;
            EXPECT_EQ(m_Block[0], 0x69);
            EXPECT_EQ(m_Block[1] | m_Block[2] << 8, next) << "in the order sent";
        }
    }
    EXPECT_EQ(m_Log->count(spdlog::level::warn, "RecUdpData:Lenth:"), 0);
}

TEST_F(UdpReceiverTest, DatagramArrivingDuringTheWaitIsDelivered) {
    Sender bridge;
    for (int i = 0; i < 3; ++i) bridge.send(port(), datagram(64, {0x69, uint8_t(i)}));
    for (int i = 0; i < 3; ++i) ASSERT_EQ(receive(), 64);
    // The queue is empty now: the next receive finds nothing at once and
    // waits, and the frame sent meanwhile ends the wait.
    const auto late = datagram(64, {0x69, 0x2A});
    std::thread sender([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        bridge.send(port(), late);
    });
    m_Block.fill(kSentinel);
    const int result = receive();
    sender.join();
    ASSERT_EQ(result, 64);
    EXPECT_TRUE(std::equal(late.begin(), late.end(), m_Block.begin()));
    EXPECT_EQ(m_Log->count(spdlog::level::warn, "RecUdpData:Lenth:"), 0);
}

TEST_F(UdpReceiverTest, PeerIsLearnedForgottenAndSentTo) {
    Sender bridge;
    const std::vector<uint8_t> command(64, 0xAA);
    EXPECT_FALSE(m_Udp->HasPeer());
    EXPECT_FALSE(m_Udp->SendToPeer(command.data(), command.size()));

    bridge.send(port(), datagram(64, {0x69}));
    ASSERT_EQ(receive(), 64);
    EXPECT_TRUE(m_Udp->HasPeer());
    EXPECT_TRUE(m_Udp->SendToPeer(command.data(), command.size()));
    EXPECT_EQ(bridge.receive(), command);

    m_Udp->ResetPeer();
    EXPECT_FALSE(m_Udp->HasPeer());
    EXPECT_FALSE(m_Udp->SendToPeer(command.data(), command.size()));
    bridge.send(port(), datagram(64, {0x69}));
    ASSERT_EQ(receive(), 64);
    EXPECT_EQ(m_Log->count(spdlog::level::info, "RecvUdpData Success"), 2);
}

TEST_F(UdpReceiverTest, SendersReadThePeerWhileTheWorkThreadRewritesIt) {
    Sender first("127.0.0.1");
    Sender second("127.0.0.2");
    std::atomic<bool> done{false};
    std::thread sender([&] {
        const uint8_t byte = 0x01;
        while (!done) m_Udp->SendToPeer(&byte, 1);
    });
    for (int i = 0; i < 200; ++i) {
        (i % 2 ? first : second).send(port(), datagram(64, {0x69}));
        EXPECT_EQ(receive(), 64);
    }
    done = true;
    sender.join();
    // The point is the race checker's verdict on the peer hand-over.
}

TEST_F(UdpReceiverTest, AllowedPeerFiltersOtherSenders) {
    if (!secondLoopbackSenderIsSeenAsSuch()) GTEST_SKIP() << kOneLoopbackSender;
    Sender allowed("127.0.0.1");
    Sender stranger("127.0.0.2");
    m_Udp->SetAllowedPeer("127.0.0.1");

    stranger.send(port(), datagram(64, {0x69}));
    stranger.send(port(), datagram(32, {0x15, 0x04, 0x20, 0x78}));
    EXPECT_EQ(receive(), -1);
    EXPECT_EQ(receive(), -1);
    EXPECT_EQ(m_Block[0], kSentinel);
    EXPECT_FALSE(m_Udp->HasPeer());
    EXPECT_TRUE(stranger.receive(200).empty());  // no echo for a stranger
    EXPECT_EQ(m_Log->count(spdlog::level::warn, "127.0.0.2"), 1);

    EXPECT_EQ(m_Udp->linkState().foreignDatagrams, 2u);
    EXPECT_EQ(m_Udp->linkState().peerAddress, 0u);

    allowed.send(port(), datagram(64, {0x69}));
    EXPECT_EQ(receive(), 64);
    EXPECT_TRUE(m_Udp->HasPeer());
    const UdpLinkState learned = m_Udp->linkState();
    EXPECT_EQ(learned.peerAddress, 0x7F000001u);
    EXPECT_EQ(learned.peerPort, allowed.port());
    EXPECT_EQ(learned.boundPort, port());
    EXPECT_EQ(learned.foreignDatagrams, 2u);

    // A new setting warns again; "" and unparsable text accept anybody.
    m_Udp->SetAllowedPeer("127.0.0.1");
    stranger.send(port(), datagram(64, {0x69}));
    EXPECT_EQ(receive(), -1);
    EXPECT_EQ(m_Log->count(spdlog::level::warn, "127.0.0.2"), 2);
    for (const char* any : {"", "0.0.0.0", "not an address"}) {
        m_Udp->SetAllowedPeer(any);
        stranger.send(port(), datagram(64, {0x69}));
        EXPECT_EQ(receive(), 64) << any;
    }
    EXPECT_EQ(m_Log->count(spdlog::level::warn, "\"not an address\" is not an IPv4 address"), 1);
    EXPECT_EQ(m_Log->count(spdlog::level::warn, "is not an IPv4 address"), 1);
}

TEST_F(UdpReceiverTest, OtherSenderIsWarnedAboutOnceAMinuteAtMost) {
    if (!secondLoopbackSenderIsSeenAsSuch()) GTEST_SKIP() << kOneLoopbackSender;
    Sender stranger("127.0.0.2");
    m_Udp->SetAllowedPeer("127.0.0.1");
    const auto frame = datagram(64, {0x69});
    for (int i = 0; i < 3; ++i) stranger.send(port(), frame);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(receive(), -1);
    EXPECT_EQ(m_Log->count(spdlog::level::warn, "UDP datagram from 127.0.0.2 ignored"), 1);

    m_Clock.advanceMs(59000);
    stranger.send(port(), frame);
    EXPECT_EQ(receive(), -1);
    EXPECT_EQ(m_Log->count(spdlog::level::warn, "UDP datagram from 127.0.0.2 ignored"), 1);

    m_Clock.advanceMs(1000);
    stranger.send(port(), frame);
    EXPECT_EQ(receive(), -1);
    EXPECT_EQ(m_Log->count(spdlog::level::warn, "UDP datagram from 127.0.0.2 ignored"), 2);
    EXPECT_EQ(
        m_Log->count(spdlog::level::warn, "3 more of \"UDP datagram from another sender ignored\" within 60 s"), 1);
    EXPECT_FALSE(m_Udp->HasPeer());
}

TEST_F(UdpReceiverTest, GarbageFloodIsSummarisedOnceASecond) {
    Sender bridge;
    constexpr int kGarbage = 50;
    for (int i = 0; i < kGarbage; ++i) bridge.send(port(), datagram(100, {0x42}));
    for (int i = 0; i < kGarbage; ++i) EXPECT_EQ(receive(), -1);
    const int written = m_Log->count(spdlog::level::warn, "Unkown UDP Lenth and Type");
    EXPECT_EQ(written, log::LogLimiter::kDefaultBurst);

    // The next call after the second is over says how many were held back,
    // even when what it receives is a good frame.
    m_Clock.advanceMs(1000);
    bridge.send(port(), datagram(64, {0x69}));
    EXPECT_EQ(receive(), 64);
    EXPECT_EQ(m_Log->count(spdlog::level::warn, std::to_string(kGarbage - written) +
                                                    " more of \"Unkown UDP Lenth and Type\" within 1 s"),
              1);

    // Frames alternating with short datagrams start a new stretch each time:
    // their success and failure lines are limited the same way.
    m_Clock.advanceMs(1000);
    for (int i = 0; i < 20; ++i) {
        bridge.send(port(), datagram(4, {0x69}));
        bridge.send(port(), datagram(64, {0x69}));
    }
    for (int i = 0; i < 40; ++i) receive();
    EXPECT_EQ(m_Log->count(spdlog::level::warn, "RecUdpData:Lenth:%4"), log::LogLimiter::kDefaultBurst);
    EXPECT_EQ(m_Log->count(spdlog::level::info, "RecvUdpData Success"), 1 + log::LogLimiter::kDefaultBurst);
}

using test::UdpPortHolder;

TEST(UdpReceiverSetUp, DefaultConstructorBindsTheConfiguredPort) {
    // Find a free port, release it, then configure it.
    UdpPortHolder probe;
    const int freePort = probe.port();
    probe.release();

    ASSERT_TRUE(writePortConfiguration("{\"ReceiveDataPort\":" + std::to_string(freePort) + "}"));
    KUDP udp;
    EXPECT_EQ(udp.LocalPort(), freePort);
}

TEST(UdpReceiverSetUp, BindFailureIsLoggedWithoutTheSuccessLine) {
    auto capture = std::make_shared<LogCapture>();
    log::logHandle()->sinks().push_back(capture);
    UdpPortHolder holder;  // no SO_REUSEADDR: blocks the port

    KUDP udp(holder.port());
    EXPECT_EQ(capture->count(spdlog::level::warn, "udp socket bind error: " + std::to_string(EADDRINUSE)), 1);
    EXPECT_EQ(capture->count(spdlog::level::info, "UDP Init Success"), 0);
}

TEST_F(UdpReceiverTest, ASecondReceiverOnTheSamePortTakesNothingFromTheFirst) {
    KUDP second(port(), platform::DatagramSocket::create, m_Clock);
    EXPECT_EQ(second.LocalPort(), 0);
    EXPECT_FALSE(second.EnsureBound());
    EXPECT_EQ(m_Log->count(spdlog::level::warn, "UDP port " + std::to_string(port()) + " not bound: "), 1);

    Sender bridge;
    const auto frame = datagram(64, {0x69, 0x07});
    bridge.send(port(), frame);
    ASSERT_EQ(receive(), 64);
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), m_Block.begin()));
}

TEST_F(UdpReceiverTest, ASocketAskingToShareTheAddressCannotTakeThePort) {
    EXPECT_FALSE(test::bindsSharingTheAddress(port()));
    Sender bridge;
    bridge.send(port(), datagram(64, {0x69}));
    EXPECT_EQ(receive(), 64) << "the datagrams are all the receiver's";
}

TEST(UdpReceiverSetUp, FailedBindIsTriedAgainOnceASecondAndLoggedOnce) {
    auto capture = std::make_shared<LogCapture>();
    log::logHandle()->sinks().push_back(capture);
    test::FakeClock clock;
    std::atomic<int> sockets{0};
    auto counting = [&] {
        ++sockets;
        return platform::DatagramSocket::create();
    };
    UdpPortHolder other;
    const std::string portLine = "UDP port " + std::to_string(other.port()) + " not bound: " + test::addressInUseText();

    KUDP udp(other.port(), counting, clock);
    ASSERT_EQ(sockets, 1);
    EXPECT_FALSE(udp.EnsureBound());  // entering network mode: tried at once
    EXPECT_EQ(sockets, 2);
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(udp.EnsureBound());
    EXPECT_EQ(sockets, 2);
    clock.advanceMs(kBindRetryMs);
    EXPECT_FALSE(udp.EnsureBound());
    EXPECT_EQ(sockets, 3);
    EXPECT_EQ(capture->count(spdlog::level::warn, portLine), 1);
    EXPECT_EQ(capture->count(spdlog::level::warn, "udp socket bind error: "), 1);

    // A receive meanwhile waits on the clock instead of spinning.
    std::array<uint8_t, kReadBlockSize> block{};
    uint32_t kind = 0;
    const uint8_t* payload = nullptr;
    const int64_t before = clock.steadyMs();
    EXPECT_EQ(udp.RecUdpData(block.data(), kind, payload), -1);
    EXPECT_GE(clock.steadyMs() - before, kBindRetryMs);

    other.release();
    EXPECT_TRUE(udp.EnsureBound());
    EXPECT_EQ(udp.LocalPort(), other.port());
    EXPECT_EQ(capture->count(spdlog::level::info, "UDP Init Success"), 1);
    EXPECT_TRUE(udp.EnsureBound());
    EXPECT_EQ(sockets, 4);
}

TEST_F(UdpReceiverTest, ReleasedPortIsFreeForOthersAndTakenBackOnDemand) {
    Sender bridge;
    const uint16_t taken = port();
    bridge.send(taken, datagram(64, {0x69}));
    ASSERT_EQ(receive(), 64);
    ASSERT_TRUE(m_Udp->HasPeer());

    m_Udp->ReleasePort();
    EXPECT_EQ(m_Udp->LocalPort(), 0);
    EXPECT_FALSE(m_Udp->HasPeer());
    const uint8_t command = 0x01;
    EXPECT_FALSE(m_Udp->SendToPeer(&command, 1));
    EXPECT_EQ(m_Log->count(spdlog::level::info, "UDP port " + std::to_string(taken) + " released"), 1);
    {
        KUDP other(taken, platform::DatagramSocket::create, m_Clock);
        EXPECT_EQ(other.LocalPort(), taken);
        // While the other holds it, a failed bind is logged again: a release
        // ends the earlier stretch.
        EXPECT_FALSE(m_Udp->EnsureBound());
        EXPECT_EQ(m_Log->count(spdlog::level::warn, "UDP port " + std::to_string(taken) + " not bound: "), 1);
    }
    m_Clock.advanceMs(kBindRetryMs);
    EXPECT_TRUE(m_Udp->EnsureBound());
    EXPECT_EQ(m_Udp->LocalPort(), taken);
    bridge.send(taken, datagram(64, {0x69}));
    EXPECT_EQ(receive(), 64);
    EXPECT_TRUE(m_Udp->HasPeer());
}

// A bound socket whose receive waits until the test lets it go.
class HeldSocket final : public platform::IDatagramSocket {
public:
    HeldSocket(std::atomic<bool>& let, std::atomic<bool>& inside) : m_Let(let), m_Inside(inside) {}
    int open() override { return 0; }
    int bind(uint16_t) override { return 0; }
    uint16_t localPort() const override { return 9000; }
    platform::DatagramReceipt receive(uint8_t*, size_t, int) override {
        m_Inside = true;
        while (!m_Let) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return {-1, {}, EAGAIN};
    }
    bool sendTo(const platform::Ipv4Endpoint&, const uint8_t*, size_t) override { return true; }

private:
    std::atomic<bool>& m_Let;
    std::atomic<bool>& m_Inside;
};

TEST(UdpReceiverSetUp, PortReleasedDuringAReceiveIsTakenBackRatherThanBoundTwice) {
    std::atomic<bool> let{false}, inside{false};
    std::atomic<int> sockets{0};
    test::FakeClock clock;
    KUDP udp(9000, [&] {
        ++sockets;
        return std::make_unique<HeldSocket>(let, inside);
    }, clock);
    std::thread work([&] {
        std::array<uint8_t, kReadBlockSize> block{};
        uint32_t kind = 0;
        const uint8_t* payload = nullptr;
        udp.RecUdpData(block.data(), kind, payload);
    });
    while (!inside) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Leaving and entering network mode while the work thread still receives
    // on the socket: it is still bound, so it is the one taken back.
    udp.ReleasePort();
    udp.ReleasePort();
    EXPECT_EQ(udp.LocalPort(), 0);
    EXPECT_TRUE(udp.EnsureBound());
    EXPECT_EQ(udp.LocalPort(), 9000);
    EXPECT_EQ(sockets, 1);
    let = true;
    work.join();

    // Once nothing holds it any more, a release closes it for good.
    udp.ReleasePort();
    EXPECT_TRUE(udp.EnsureBound());
    EXPECT_EQ(sockets, 2);
}

TEST_F(UdpReceiverTest, ReleaseWhileSendersAndTheReceiverWorkIsSound) {
    const uint16_t taken = port();
    std::atomic<bool> done{false};
    std::thread bridge([&] {
        // A steady stream, so a receive on a bound socket never waits long;
        // what reaches a released socket is lost, which is the point.
        test::LoopbackSender stream(taken);
        const auto frame = datagram(64, {0x69});
        while (!done) {
            stream.send(frame);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    std::thread switcher([&] {
        while (!done) {
            m_Udp->ReleasePort();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            m_Clock.advanceMs(kBindRetryMs);
            m_Udp->EnsureBound();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::thread sender([&] {
        const uint8_t byte = 0x01;
        while (!done) m_Udp->SendToPeer(&byte, 1);
    });
    for (int i = 0; i < 200; ++i) receive();
    done = true;
    bridge.join();
    switcher.join();
    sender.join();
    // The point is the race checker's verdict on the socket hand-over; the
    // port is the receiver's again at the end.
    m_Clock.advanceMs(kBindRetryMs);
    EXPECT_TRUE(m_Udp->EnsureBound());
    EXPECT_EQ(m_Udp->LocalPort(), taken);
}

}  // namespace
}  // namespace kelo
