// Attach, detach, disable/enable, restart and destruction of the USB manager.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <fstream>
#include <sstream>

#include "base/kelo_config.h"
#include "base/logging.h"
#include "core/debug_log.h"
#include "platform/paths.h"
#include "support/process_threads.h"
#include "support/usb_fixture.h"

namespace kelo::test {
namespace {

using Kind = RecordingUsbListener::Kind;

// Both interfaces belong to one device and vanish together, so two reads fail at about the same
// time. The manager has to report the device and not the port: one connect for the pair, one
// disconnect for both failures, and a fresh connect once the same paths are back.
TEST_F(UsbManagerTest, UnplugSendsOneDisconnectAndReplugConnectsAgain) {
    std::string mi00 = backend->plug(kVid, kPid, 0);
    std::string mi01 = backend->plug(kVid, kPid, 1);
    usb->StartUsbWork(&listener);
    ASSERT_TRUE(waitConnects(1));

    backend->unplugAll();  // both reads fail, only the first quit counts
    ASSERT_TRUE(waitUntil([&] { return listener.disconnects() == 1; }));
    // The wait above ends at the first disconnect, so a second one sent a little later by the
    // other port would go unseen. The count is therefore compared again after waitQuiet.
    ASSERT_TRUE(waitQuiet());
    EXPECT_EQ(listener.disconnects(), 1);
    EXPECT_FALSE(usb->IsUsbConnected());
    EXPECT_EQ(usb->GetUsbIds().vid, 0);
    EXPECT_EQ(usb->GetUsbIds().pid, 0);
    EXPECT_EQ(usb->GetInterfaceCount(), 0u);
    EXPECT_EQ(backend->openDevicesTotal(), 0);

    backend->replug(mi00);
    backend->replug(mi01);
    ASSERT_TRUE(waitConnects(2));
    EXPECT_EQ(listener.kinds(), (std::vector<Kind>{Kind::eConnected, Kind::eDisconnected, Kind::eConnected}));
    backend->pushReport(mi01, makeReport(0x21));
    ASSERT_TRUE(waitReports(1));
    // Nothing was written before the unplug, so the single write found on mi01 below must have
    // gone through the reopened port.
    const UsbReport command = makeReport(0xA1);
    EXPECT_TRUE(usb->WriteData(command.data(), 64));
    EXPECT_EQ(backend->writes(mi01).size(), 1u);
}

// Disabling is the client's own wish and not a lost device: the ports close, the ids go back to
// zero and writes are refused, but no disconnect is reported. Enabling has to search again, which
// the listener sees as a second connect.
TEST_F(UsbManagerTest, DisableStopsPortsQuietlyAndEnableReopensThem) {
    std::string mi00 = backend->plug(kVid, kPid, 0);
    std::string mi01 = backend->plug(kVid, kPid, 1);
    usb->StartUsbWork(&listener);
    ASSERT_TRUE(waitConnects(1));

    usb->DisableUsbWork();
    ASSERT_TRUE(waitQuiet());
    EXPECT_EQ(backend->openDevicesTotal(), 0);
    EXPECT_EQ(listener.disconnects(), 0);
    EXPECT_EQ(usb->GetUsbIds().vid, 0);
    EXPECT_EQ(usb->GetInterfaceCount(), 2u);  // kept, stopped, until the next enumeration
    const UsbReport command = makeReport(0xA1);
    EXPECT_FALSE(usb->WriteData(command.data(), 64));
    const int enumerations = backend->enumerations();
    // Long enough for two full rounds of search delay plus monitor period, so a search that was
    // still scheduled would raise the enumeration count.
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * (WinHidUsb::kSearchDelayMs + WinHidUsb::kMonitorPeriodMs)));
    EXPECT_EQ(backend->enumerations(), enumerations);  // disabled: no search

    usb->EnableUsbWork();
    ASSERT_TRUE(waitConnects(2));
    // The connect count does not show that both interfaces are being read, so the two read threads
    // are awaited before a report is pushed on mi00.
    ASSERT_TRUE(waitUntil([&] { return usb->GetReadThreadCount() == 2; }));
    EXPECT_EQ(listener.disconnects(), 0);
    EXPECT_EQ(usb->GetUsbIds().vid, kVid);
    backend->pushReport(mi00, makeReport(0x10));
    ASSERT_TRUE(waitReports(1));
    EXPECT_TRUE(usb->WriteData(command.data(), 64));
    EXPECT_EQ(backend->writes(mi01).size(), 1u);
}

// Starting an already started manager with another listener moves the work to that listener. The
// device is opened afresh, the old port ends, and neither a second monitor thread nor a second
// reader may stay behind.
TEST_F(UsbManagerTest, SecondStartReenumeratesWithoutASecondMonitorOrDuplicateReads) {
    std::string path = backend->plug(kVid, kPid, 0);
    usb->StartUsbWork(&listener);
    ASSERT_TRUE(waitConnects(1));
    // Taken with one device connected, so it is the number to come back to after the second start;
    // a leftover thread would keep the count above it.
    const int threadsConnected = processThreadCount();

    RecordingUsbListener second;
    usb->StartUsbWork(&second);
    // The opens are counted over the whole test, hence 2 here, while openDevices below counts the
    // handles open at the moment and must fall back to 1.
    ASSERT_TRUE(waitUntil([&] { return second.connects() == 1 && backend->opens(path) == 2; }));
    // The port of the first enumeration has stopped: one reader, one thread.
    ASSERT_TRUE(waitUntil([&] { return backend->openDevices(path) == 1 && usb->GetReadThreadCount() == 1; }));
    // A finished read thread leaves the process a moment after its count drops.
    EXPECT_TRUE(waitUntil([&] { return processThreadCount() == threadsConnected; })) << processThreadCount();

    backend->pushReport(path, makeReport(0x33));
    ASSERT_TRUE(waitUntil([&] { return second.reportCount() == 1; }));
    // A second reader on the same interface would have two read time-outs to deliver its copy. The
    // sum over both listeners then catches a duplicate whichever of them received it.
    std::this_thread::sleep_for(std::chrono::milliseconds(HIDDevPort::kReadTimeoutMs * 2));
    EXPECT_EQ(second.reportCount() + listener.reportCount(), 1u);
    EXPECT_EQ(listener.connects(), 1);
    EXPECT_EQ(second.disconnects() + listener.disconnects(), 0);
    // The listener named second is a local and goes before the fixture's manager would, so the
    // manager is destroyed here, while its listener still exists.
    usb.reset();
    EXPECT_EQ(second.overlaps(), 0);
}

TEST_F(UsbManagerTest, DeviceVanishingWhileAReportIsDelivered) {
    std::string path = backend->plug(kVid, kPid, 0);
    // The hook runs inside the report callback, so the device goes away while its read thread is
    // busy delivering. Of the two reports pushed only the first arrives, and the loss still gives
    // exactly one disconnect.
    listener.whileDelivering = [&] { backend->unplug(path); };
    usb->StartUsbWork(&listener);
    ASSERT_TRUE(waitConnects(1));
    backend->pushReport(path, makeReport(0x44));
    backend->pushReport(path, makeReport(0x45));
    ASSERT_TRUE(waitUntil([&] { return listener.disconnects() == 1; }));
    ASSERT_TRUE(waitQuiet());
    EXPECT_EQ(listener.reportCount(), 1u);
    EXPECT_FALSE(usb->IsUsbConnected());
}

TEST_F(UsbManagerTest, ReadErrorOnOneInterfaceDropsTheWholeDeviceThenRecovers) {
    std::string mi00 = backend->plug(kVid, kPid, 0);
    std::string mi01 = backend->plug(kVid, kPid, 1);
    std::string mi02 = backend->plug(kVid, kPid, 2);
    usb->StartUsbWork(&listener);
    ASSERT_TRUE(waitUntil([&] { return listener.connects() == 1 && usb->GetReadThreadCount() == 3; }));

    // Only mi02 fails; mi00 and mi01 stay plugged in and readable. The whole device is dropped all
    // the same, and the next search finds all three interfaces again.
    backend->failReads(mi02);
    ASSERT_TRUE(waitUntil([&] { return listener.disconnects() == 1; }));
    // Its siblings are stopped too rather than left reading beside the next enumeration.
    ASSERT_TRUE(waitUntil([&] { return listener.connects() == 2 && usb->GetReadThreadCount() == 3; }));
    // Two handles on a path would mean that a reader from before the error is still there, none
    // that the interface was not reopened.
    for (const auto& p : {mi00, mi01, mi02}) EXPECT_EQ(backend->openDevices(p), 1) << p;
    EXPECT_EQ(listener.disconnects(), 1);
}

TEST_F(UsbManagerTest, DestructionWhileReadsAndSearchesRun) {
    // Never started, searching with nothing attached, and connected with reports flowing.
    { WinHidUsb idle(backend); }
    {
        WinHidUsb searching(backend);
        searching.StartUsbWork(&listener);
        ASSERT_TRUE(waitUntil([&] { return backend->enumerations() >= 1; }));
    }
    std::string mi00 = backend->plug(kVid, kPid, 0);
    std::string mi01 = backend->plug(kVid, kPid, 1);
    usb->StartUsbWork(&listener);
    ASSERT_TRUE(waitConnects(1));
    std::atomic<bool> pushing{true};
    std::thread feeder([&] {
        // The counter wraps from 255 to 0, and a report made from 0 is replaced by one made from
        // 1. Odd values go to mi00 and even ones to mi01, so both readers stay busy.
        for (uint8_t i = 1; pushing; ++i) {
            backend->pushReport(i % 2 ? mi00 : mi01, makeReport(i ? i : 1));
            std::this_thread::yield();
        }
    });
    ASSERT_TRUE(waitReports(20));
    usb.reset();  // returns only when no read thread is left
    EXPECT_EQ(backend->openDevicesTotal(), 0);
    const size_t delivered = listener.reportCount();
    // The feeder is still pushing here, so a reader that had outlived the manager would raise the
    // count within one read time-out.
    std::this_thread::sleep_for(std::chrono::milliseconds(HIDDevPort::kReadTimeoutMs));
    EXPECT_EQ(listener.reportCount(), delivered);
    pushing = false;
    feeder.join();
}

TEST(UsbManagerLog, ConstructionIsReportedToTheNodeDeviceLogOnlyWhenDebugging) {
    auto backend = std::make_shared<FakeHidBackend>();
    // The debug log exists only once the switch has been on.
    KeloConfig::instance().setBool("bDebugApp", true);
    auto logger = installDebugLog();
    ASSERT_TRUE(logger);
    // Flushes first so that buffered lines are in the file, then counts the matches in the whole
    // file. The result is a running total: 0 after the quiet manager, 1 after the debugging one.
    auto count = [&] {
        logger->flush();
        std::ifstream in(platform::GetLocalAppDataPath(platform::AppData::State) + "/KeloSDK/KeloDeviceDLL/KeloDevice.log");
        std::stringstream text;
        text << in.rdbuf();
        int n = 0;
        for (size_t at = 0; (at = text.str().find("WinHidUsb() Finished", at)) != std::string::npos; ++at) ++n;
        return n;
    };
    // The log is already installed when the switch goes off, so the missing line is due to the
    // switch and not to a missing log.
    KeloConfig::instance().setBool("bDebugApp", false);
    { WinHidUsb quiet(backend); }
    EXPECT_EQ(count(), 0);
    KeloConfig::instance().setBool("bDebugApp", true);
    { WinHidUsb debugging(backend); }
    EXPECT_EQ(count(), 1);
}

}  // namespace
}  // namespace kelo::test
