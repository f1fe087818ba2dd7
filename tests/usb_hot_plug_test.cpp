// Hot-plug through the backend's change monitor: with one, the manager
// searches only when it reports a change (and at the start, after a
// disconnection and when USB work is enabled again); a monitor that fails
// leaves the fixed pace. The system's own monitor (udev) where there is one.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/usb_fixture.h"
#include "transport/hid_change_monitor.h"

namespace kelo::test {
namespace {

using Kind = RecordingUsbListener::Kind;
// Long enough for two searches at the fixed pace.
constexpr auto kTwoSearches = std::chrono::milliseconds(2 * (WinHidUsb::kSearchDelayMs + WinHidUsb::kMonitorPeriodMs));

TEST_F(UsbManagerTest, WithAChangeMonitorOnlyAChangeOrADisconnectionStartsASearch) {
    auto monitor = std::make_shared<FakeChangeMonitor>();
    backend->setChangeMonitor(monitor);
    usb->StartUsbWork(&listener);
    ASSERT_TRUE(waitUntil([&] { return monitor->blocked(); }));
    const int searched = backend->enumerations();
    EXPECT_GE(searched, 1) << "a search at the start";

    const std::string mi00 = backend->plug(kVid, kPid, 0);
    const std::string mi01 = backend->plug(kVid, kPid, 1);
    std::this_thread::sleep_for(kTwoSearches);
    EXPECT_EQ(backend->enumerations(), searched) << "no search without a change";
    EXPECT_EQ(listener.connects(), 0);
    monitor->announce();
    ASSERT_TRUE(waitConnects(1));
    EXPECT_EQ(backend->enumerations(), searched + 1);

    backend->unplugAll();
    ASSERT_TRUE(waitUntil([&] { return listener.disconnects() == 1; }));
    // One search after the disconnection finds nothing; then the manager waits.
    ASSERT_TRUE(waitUntil([&] { return monitor->blocked() && backend->enumerations() == searched + 2; }));
    backend->replug(mi00);
    backend->replug(mi01);
    monitor->announce();
    ASSERT_TRUE(waitConnects(2));

    usb->DisableUsbWork();
    ASSERT_TRUE(waitQuiet());
    usb->EnableUsbWork();
    ASSERT_TRUE(waitConnects(3)) << "enabling USB work searches at once";
    EXPECT_EQ(listener.kinds(),
              (std::vector<Kind>{Kind::eConnected, Kind::eDisconnected, Kind::eConnected, Kind::eConnected}));
    backend->pushReport(mi01, makeReport(0x21));
    EXPECT_TRUE(waitReports(1));
}

TEST_F(UsbManagerTest, AChangeMonitorThatFailsLeavesTheFixedPace) {
    auto monitor = std::make_shared<FakeChangeMonitor>();
    backend->setChangeMonitor(monitor);
    usb->StartUsbWork(&listener);
    ASSERT_TRUE(waitUntil([&] { return monitor->blocked(); }));
    const std::string path = backend->plug(kVid, kPid, 0);
    monitor->failNextWait();
    ASSERT_TRUE(waitConnects(1)) << "found without a change";
    const int waits = monitor->waits();

    backend->unplug(path);
    ASSERT_TRUE(waitUntil([&] { return listener.disconnects() == 1; }));
    backend->replug(path);
    ASSERT_TRUE(waitConnects(2));
    EXPECT_EQ(monitor->waits(), waits) << "never waited on again";
}

// Where the system has a monitor (udev's netlink socket): a wake-up ends a
// wait, whether it came before or during it.
TEST(UsbChangeMonitor, TheSystemsMonitorEndsAWaitWhenWoken) {
    std::unique_ptr<IHidChangeMonitor> monitor = openHidChangeMonitor();
    if (!monitor) GTEST_SKIP() << "no udev monitor on this machine";
    monitor->wake();
    EXPECT_EQ(monitor->waitForChange(), IHidChangeMonitor::Wait::Woken);
    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        monitor->wake();
    });
    EXPECT_EQ(monitor->waitForChange(), IHidChangeMonitor::Wait::Woken);
    waker.join();
}

}  // namespace
}  // namespace kelo::test
