// The device context's cases that need a process of their own made by
// fork: another process holding the published-record region, and a client
// process that leaves with exit().
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "core/kelo_winform.h"
#include "kelo/kelodevice.h"
#include "platform/memory_shared.h"
#include "sim/virtual_kit.h"
#include "support/fake_context_parts.h"
#include "support/region_holder.h"
#include "support/zmq_fixture.h"

namespace kelo::test {
namespace {

std::atomic<int> gRecords{0};
void countRecord(KeloData*) { ++gRecords; }

}  // namespace

// Another process keeps the published-record region's mutex (a reader stopped
// in a debugger) for about a second while frames flow: every frame still
// reaches GetData, the callbacks and the subscriber, readers waiting on the
// event still wake, and once it lets go the region gets the newest record.
TEST(ZmqDeviceContext, AProcessHoldingTheRegionCostsRegionCopiesNeverTracking) {
    RegionHolder holder(kPublishRegionName);  // forked before any thread
    LogCapture logs;
    const ZmqPorts ports = configureZmqPorts();
    LoopbackSubscriber net;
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
            zmq::socket_t client = dealerConnectedTo(clients, ports.router);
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
