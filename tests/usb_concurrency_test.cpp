// The USB manager under threads that write, toggle and unplug at once, and a
// listener that calls back into it.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "support/usb_fixture.h"

namespace kelo::test {
namespace {

// Four threads send 200 commands each through one manager. Each command carries its writer's mark
// in its bytes, so two commands mixed in one buffer would show in what the backend recorded.
TEST_F(UsbManagerTest, ConcurrentWritersNeverShareTheReportBuffer) {
    std::string path = backend->plug(kVid, kPid, 0);
    usb->StartUsbWork(&listener);
    ASSERT_TRUE(waitConnects(1));
    constexpr int kWriters = 4;
    constexpr int kWritesEach = 200;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            // Writer 2 sends 0xA2 followed by 3s, which the check below turns back into 0xA0 + 3 -
            // 1 = 0xA2. The fill starts at 1, so a stray zero byte stands out as well.
            const UsbReport command = makeReport(static_cast<uint8_t>(0xA0 + w), static_cast<uint8_t>(w + 1));
            for (int i = 0; i < kWritesEach; ++i) EXPECT_TRUE(usb->WriteData(command.data(), 64));
        });
    }
    for (auto& t : writers) t.join();
    auto written = backend->writes(path);
    // 4 * 200 = 800: a write that returned true but was lost, or was sent twice, breaks the count.
    ASSERT_EQ(written.size(), static_cast<size_t>(kWriters * kWritesEach));
    for (const auto& report : written) {
        // Report id 0 plus 64 data bytes. The size is asserted first because the checks below
        // index into the report.
        ASSERT_EQ(report.size(), 65u);
        EXPECT_EQ(report[0], 0);
        // Every report is one writer's command, whole.
        EXPECT_EQ(std::set<uint8_t>(report.begin() + 2, report.end()).size(), 1u);
        EXPECT_EQ(report[1], 0xA0 + report[2] - 1);
    }
}

// Both interfaces vanish and return three times while three threads keep writing. A write in a gap
// has to return false, and the ones that succeed must go to mi_01 alone.
TEST_F(UsbManagerTest, WritesWhileTheReceiverIsUnpluggedAndReplugged) {
    std::string mi00 = backend->plug(kVid, kPid, 0);
    std::string mi01 = backend->plug(kVid, kPid, 1);
    usb->StartUsbWork(&listener);
    ASSERT_TRUE(waitConnects(1));
    std::atomic<bool> writing{true};
    std::atomic<int> refused{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < 3; ++w) {
        writers.emplace_back([&] {
            const UsbReport command = makeReport(0xA1);
            while (writing)
                if (!usb->WriteData(command.data(), 64)) ++refused;
        });
    }
    for (int round = 0; round < 3; ++round) {
        backend->unplugAll();
        // Two interfaces go away together but count as one disconnection. The first connection is
        // already counted, so round 0 waits for disconnection 1 and connection 2, round 2 for 3
        // and 4.
        ASSERT_TRUE(waitUntil([&] { return listener.disconnects() == round + 1; }));
        backend->replug(mi00);
        backend->replug(mi01);
        ASSERT_TRUE(waitConnects(round + 2));
    }
    // The writers loop on this flag, so it has to be cleared before the joins or they would never
    // return.
    writing = false;
    for (auto& t : writers) t.join();
    EXPECT_GT(refused.load(), 0);
    EXPECT_FALSE(backend->writes(mi01).empty());
    EXPECT_TRUE(backend->writes(mi00).empty());
}

TEST_F(UsbManagerTest, EnableDisableStormFromSeveralThreadsSettlesCleanly) {
    std::string mi00 = backend->plug(kVid, kPid, 0);
    std::string mi01 = backend->plug(kVid, kPid, 1);
    usb->StartUsbWork(&listener);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            const UsbReport command = makeReport(0xA1);
            for (int i = 0; i < 150; ++i) {
                // The offset t keeps the threads on different calls: at i = 0, thread 0 enables,
                // thread 1 disables, thread 2 writes and thread 3 queries.
                switch ((i + t) % 4) {
                    case 0: usb->EnableUsbWork(); break;
                    case 1: usb->DisableUsbWork(); break;
                    // The result is ignored, since a write may meet either an enabled or a
                    // disabled manager here.
                    case 2: usb->WriteData(command.data(), 64); break;
                    default: (void)usb->GetUsbIds(); (void)usb->IsUsbConnected(); break;
                }
                if (i % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    for (auto& t : threads) t.join();

    // The storm may have ended on a disable, so the manager is enabled once more to settle in a
    // known state.
    usb->EnableUsbWork();
    const int before = listener.connects();
    ASSERT_TRUE(waitUntil([&] { return listener.connects() > before; }));
    // Exactly the ports of the last enumeration read: each report arrives once.
    ASSERT_TRUE(waitUntil([&] { return backend->openDevices(mi00) == 1 && backend->openDevices(mi01) == 1; }));
    ASSERT_TRUE(waitUntil([&] { return usb->GetReadThreadCount() == 2; }));
    backend->pushReport(mi00, makeReport(0x51));
    ASSERT_TRUE(waitReports(1));
    // Two read timeouts give a reader left over from an earlier enable time to deliver the report
    // a second time.
    std::this_thread::sleep_for(std::chrono::milliseconds(HIDDevPort::kReadTimeoutMs * 2));
    EXPECT_EQ(listener.reportCount(), 1u);
    EXPECT_EQ(listener.disconnects(), 0);
}

TEST_F(UsbManagerTest, ListenerMayCallBackIntoTheManagerFromEveryCallback) {
    std::string mi00 = backend->plug(kVid, kPid, 0);
    std::string mi01 = backend->plug(kVid, kPid, 1);
    const UsbReport reply = makeReport(0xC1);
    // Starts at -1 so that the 0 expected later proves the handler ran and found the ids already
    // cleared.
    std::atomic<int> idsSeenAtDisconnect{-1};
    // A report answered at once (the command path) while a sibling fails, and
    // a disconnect handler that looks at the manager and writes.
    listener.whileDelivering = [&] { usb->WriteData(reply.data(), 64); };
    listener.whileDisconnecting = [&] {
        idsSeenAtDisconnect = usb->GetUsbIds().vid;
        EXPECT_FALSE(usb->IsUsbConnected());
        EXPECT_FALSE(usb->WriteData(reply.data(), 64));
    };
    usb->StartUsbWork(&listener);
    ASSERT_TRUE(waitConnects(1));
    std::atomic<bool> pushing{true};
    std::thread feeder([&] {
        while (pushing) {
            backend->pushReport(mi00, makeReport(0x61));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    ASSERT_TRUE(waitReports(10));
    backend->failReads(mi01);
    ASSERT_TRUE(waitUntil([&] { return listener.disconnects() == 1; }));
    EXPECT_EQ(idsSeenAtDisconnect.load(), 0);
    ASSERT_TRUE(waitConnects(2));
    // This time the handler disables USB work from inside the callback. A disable that waited for
    // the calling thread to end would never return.
    listener.whileDisconnecting = [&] { usb->DisableUsbWork(); };
    backend->unplugAll();
    ASSERT_TRUE(waitUntil([&] { return listener.disconnects() == 2; }));
    pushing = false;
    feeder.join();
    ASSERT_TRUE(waitQuiet());
    EXPECT_FALSE(backend->writes(mi01).empty());
}

}  // namespace
}  // namespace kelo::test
