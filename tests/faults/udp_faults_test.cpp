// The network bridge as it fails: it vanishes and a new one appears at
// another port, and the host opens and closes the library every 200 ms while
// the bridge keeps sending. Through the exports, on a real UDP socket.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "kelo/kelodevice.h"
#include "platform/port_manager.h"
#include "sim/virtual_kit.h"
#include "support/fake_context_parts.h"
#include "support/free_ports.h"
#include "support/log_capture.h"

namespace kelo::test {
namespace {

// A bridge: a UDP socket of its own (so its own source port) that sends to
// the library's port and reads what the library sends back.
class Bridge {
public:
    explicit Bridge(int libraryPort) : m_Socket(::socket(AF_INET, SOCK_DGRAM, 0)) {
        m_To.sin_family = AF_INET;
        m_To.sin_port = htons(uint16_t(libraryPort));
        m_To.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval timeout{0, 200000};
        ::setsockopt(m_Socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    ~Bridge() { ::close(m_Socket); }
    void send(const uint8_t* bytes, size_t length) {
        ::sendto(m_Socket, bytes, length, 0, reinterpret_cast<const sockaddr*>(&m_To), sizeof m_To);
    }
    void send(const sim::KitFrame& frame) { send(frame.bytes.data(), frame.bytes.size()); }
    // The 64-byte datagrams the library sent, until none came for 200 ms.
    std::vector<std::vector<uint8_t>> received() {
        std::vector<std::vector<uint8_t>> got;
        uint8_t buffer[128];
        for (ssize_t n; (n = ::recv(m_Socket, buffer, sizeof buffer, 0)) > 0;) got.emplace_back(buffer, buffer + n);
        return got;
    }

private:
    int m_Socket;
    sockaddr_in m_To{};
};

std::atomic<int> gRecords{0};
std::atomic<int> gReplies{0};
void countRecord(KeloData*) { ++gRecords; }
void countReply(int code, unsigned char*) {
    if (code == 4) ++gReplies;  // a reply of kind 0xAC that is neither a setting result nor a version
}

int networkMode() {
    const int port = freeUdpPort();
    EXPECT_TRUE(writePortConfiguration("{\"ReceiveDataPort\":" + std::to_string(port) + "}"));
    RegisterCallBack(eOnNewData, reinterpret_cast<KeloCallBack>(&countRecord));
    RegisterCallBack(eOnDevCmd, reinterpret_cast<KeloCallBack>(&countReply));
    EnableUDPDateMode("127.0.0.1");
    return port;
}

TEST(BridgeFaults, ABridgeThatVanishesIsReportedOnceAndANewOneAtAnotherPortTakesItsPlace) {
    LogCapture logs;
    const int port = networkMode();
    OpenKeloDeviceNoZMQ();
    sim::VirtualKit kit;
    auto first = std::make_unique<Bridge>(port);
    sim::KitFrame frame;
    auto stream = [&](Bridge& bridge, int n) {
        const int before = gRecords;
        for (int i = 0; i < n; ++i) {
            frame = kit.next();
            bridge.send(frame);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        ASSERT_TRUE(waitFor([&] { return gRecords == before + n; }, 10000)) << gRecords - before << " of " << n;
        EXPECT_EQ(GetData().rightHand.sequence, frame.expected.rightHand.sequence);
        EXPECT_FLOAT_EQ(GetData().head.position.x, frame.expected.head.position.x);
    };
    // The first open's loop starts after a pause: the bridge is heard first.
    // What queued meanwhile comes after the first record; the stream counts
    // from the last of it.
    int warmUp = 0;
    while (gRecords == 0) {
        first->send(kit.next());
        ++warmUp;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(waitFor([&] { return gRecords == warmUp; }, 10000)) << gRecords << " of " << warmUp;
    stream(*first, 300);
    unsigned char command[64] = {0xAA, 0x55, 0x01, 0xFF, 0x07};
    DevSendComand(command);
    EXPECT_EQ(first->received().size(), 1u);

    // Gone: past one receive time-out without a datagram.
    first.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(logs.count("RecUdpData:Lenth:%"), 1) << "the silence is said once";
    Bridge second(port);
    stream(second, 300);
    EXPECT_EQ(logs.count("RecvUdpData Success"), 2) << "once for each bridge";
    DevSendComand(command);
    EXPECT_EQ(second.received().size(), 1u) << "commands go to the new bridge";
    KeloLinkCounters counters{};
    ASSERT_TRUE(KeloGetLinkCounters(&counters));
    EXPECT_EQ(counters.udpBoundPort, port);
    CloseKeloDevice();
}

// The bridge sends one frame a millisecond all along; the host opens for
// 200 ms and closes for 200 ms. What arrived while the library was closed
// is old news: a record delivered after an open comes from a frame sent after
// it. A reply that waited is still delivered.
TEST(BridgeFaults, EachOpenDeliversCurrentRecordsAndNotTheFramesQueuedWhileClosed) {
    constexpr int kCycles = 10;
    constexpr auto kPhase = std::chrono::milliseconds(200);
    // A record names its frame by the right hand's sequence, which repeats
    // over a run of frames (the other devices' frames between two of the
    // hand's): the search may land that many frames late.
    constexpr int kRunOfFrames = 10;
    const int port = networkMode();

    sim::VirtualKit kit;
    std::vector<sim::KitFrame> frames = kit.run(12.0);
    static std::vector<uint8_t> sequences;
    for (const sim::KitFrame& f : frames) sequences.push_back(f.expected.rightHand.sequence);
    static std::atomic<int> sent{-1}, openedAt{0}, stale{0}, fresh{0};
    // The right hand's sequence of the last record, and of the last one
    // before the open: until a right-hand frame has come after the open, a
    // record still carries the sequence from before, and names no frame.
    static std::atomic<int> lastSequence{-1}, sequenceAtOpen{-1};
    static std::atomic<bool> open{false};
    RegisterCallBack(eOnNewData, reinterpret_cast<KeloCallBack>(+[](KeloData* record) {
        ++gRecords;
        lastSequence = record->rightHand.sequence;
        if (!open || record->rightHand.sequence == sequenceAtOpen) return;
        // The latest frame sent with this sequence (sent is set just before
        // the frame goes out).
        int frame = sent;
        while (frame >= 0 && sequences[size_t(frame)] != record->rightHand.sequence) --frame;
        (frame < openedAt - kRunOfFrames ? stale : fresh)++;
    }));

    std::atomic<bool> sending{true};
    std::thread bridgeThread([&] {
        Bridge bridge(port);
        for (size_t i = 0; sending && i < frames.size(); ++i) {
            sent = int(i);
            bridge.send(frames[i]);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    Bridge replier(port);
    // The first open of a process starts its loop after a pause; later ones
    // start at once.
    OpenKeloDeviceNoZMQ();
    ASSERT_TRUE(waitFor([] { return gRecords > 0; }, 10000));
    CloseKeloDevice();
    std::this_thread::sleep_for(kPhase);
    std::vector<int> freshPerOpen;
    int staleTotal = 0;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        const int repliesBefore = gReplies;
        if (cycle > 0) {
            // Waiting while closed: a reply of the devices.
            const uint8_t reply[64] = {0xAC, 0x55, 0x07};
            replier.send(reply, sizeof reply);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stale = 0;
        fresh = 0;
        openedAt = sent.load();
        sequenceAtOpen = lastSequence.load();
        open = true;
        OpenKeloDeviceNoZMQ();
        std::this_thread::sleep_for(kPhase);
        open = false;
        CloseKeloDevice();
        freshPerOpen.push_back(fresh);
        staleTotal += stale;
        EXPECT_EQ(stale, 0) << "open " << cycle << ": records of frames queued while closed";
        EXPECT_GT(fresh, 0) << "open " << cycle << " delivered no current record";
        if (cycle > 0) {
            EXPECT_EQ(gReplies, repliesBefore + 1) << "open " << cycle << ": the waiting reply";
        }
        std::this_thread::sleep_for(kPhase);
    }
    sending = false;
    bridgeThread.join();
    std::printf("[faults] %d opens; current records per open:", kCycles);
    for (int n : freshPerOpen) std::printf(" %d", n);
    std::printf("; stale %d\n", staleTotal);
}

}  // namespace
}  // namespace kelo::test
