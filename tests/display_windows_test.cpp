// The compositor window, the "Headset Window" lookup and the click against a
// real X server (Xvfb), looked at the way xprop shows windows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "base/kelo_config.h"
#include "display/headset_window.h"
#include "kelo/kelo_display.h"
#include "support/fake_context_parts.h"
#include "support/log_capture.h"
#include "support/observe.h"
#include "support/x_client.h"
#include "support/x_server.h"

namespace {
using kelo::display::Rect;
using kelo::test::ButtonEvent;
using kelo::test::printedBy;
using kelo::test::TestXClient;
using kelo::test::threadCount;
using kelo::test::waitFor;
using kelo::test::XWindow;
using testing::Contains;

// Compositor windows still open at the end are closed, and their threads
// waited for, before the server goes: a server that goes away under a
// connection is a test of its own.
class Windows : public kelo::test::XServerTest {
protected:
    void SetUp() override {
        // TearDown waits for exactly this count while the server still runs, so the base SetUp
        // must not leave an extra thread in this process.
        threadsBefore = threadCount();
        XServerTest::SetUp();
    }
    void TearDown() override {
        // Without a server, or after a test has stopped it, there is nothing a client could
        // connect to, and the windows cannot be closed by request.
        if (server && !stopped) {
            TestXClient client;
            for (XWindow w : client.windowsOfClass("KeloCompositor")) client.requestClose(w);
            // A close request is only a message, so the threads end some time later. The base
            // TearDown must not take the server away before that.
            EXPECT_TRUE(waitFor([&] { return threadCount() == threadsBefore; }));
        }
        XServerTest::TearDown();
    }
    void stopServer() {
        // Set before the server stops, so TearDown does not try to reach it. One test calls this
        // from a second thread and joins that thread before it ends.
        stopped = true;
        server->stop();
    }
    size_t threadsBefore = 0;
    bool stopped = false;
};

TEST_F(Windows, TheCompositorWindowHasItsClassTitleAndPlace) {
    bool created = false;
    EXPECT_EQ(printedBy([&] { created = CreateVRwnd(); }), "CreateCompositorWnd Start\nCreateCompositorWnd Finish\n");
    ASSERT_TRUE(created);
    TestXClient client;
    std::vector<XWindow> windows = client.windowsOfClass("KeloCompositor");
    ASSERT_EQ(windows.size(), 1u);
    const XWindow w = windows.front();
    EXPECT_EQ(client.wmClass(w), "\"KeloCompositor\", \"KeloCompositor\"");
    EXPECT_EQ(client.property(w, "WM_NAME"), "KELO VR");
    EXPECT_EQ(client.property(w, "_NET_WM_NAME"), "KELO VR");
    EXPECT_THAT(client.protocols(w), Contains("WM_DELETE_WINDOW"));
    EXPECT_EQ(client.geometry(w), (Rect{1920, 0, 3200, 1600}));
}

TEST_F(Windows, EachCallOpensOneMoreWindowOnAThreadOfItsOwn) {
    const size_t before = threadCount();
    ASSERT_TRUE(CreateVRwnd());
    ASSERT_TRUE(CreateVRwnd());
    TestXClient client;
    EXPECT_EQ(client.windowsOfClass("KeloCompositor").size(), 2u);
    // Both threads are still running after the calls have returned, one for each open window.
    EXPECT_EQ(threadCount(), before + 2);
}

TEST_F(Windows, ClosingTheWindowEndsItsThread) {
    const size_t before = threadCount();
    ASSERT_TRUE(CreateVRwnd());
    TestXClient client;
    std::vector<XWindow> windows = client.windowsOfClass("KeloCompositor");
    ASSERT_EQ(windows.size(), 1u);
    client.requestClose(windows.front());
    // The window and its thread go one after the other without the caller waiting, so each is
    // polled for on its own.
    EXPECT_TRUE(waitFor([&] { return client.windowsOfClass("KeloCompositor").empty(); }));
    EXPECT_TRUE(waitFor([&] { return threadCount() == before; }));
}

TEST_F(Windows, AServerThatGoesAwayEndsTheWindowThreadNotTheProcess) {
    const size_t before = threadCount();
    ASSERT_TRUE(CreateVRwnd());
    stopServer();
    EXPECT_TRUE(waitFor([&] { return threadCount() == before; }));
    // The stopped server's number may already serve another test's server.
    kelo::test::VacantDisplay vacant;
    ASSERT_FALSE(vacant.display().empty());
    ::setenv("DISPLAY", vacant.display().c_str(), 1);
    EXPECT_FALSE(CreateVRwnd()) << "nothing to open it on now";
}

TEST_F(Windows, TheHeadsetWindowIsFoundByClassAndTitleBoth) {
    EXPECT_EQ(SetHeadSetWndTopMost(), nullptr) << "none yet";
    TestXClient client;
    client.createWindow({0, 0, 100, 100}, "Headset Window", "Other Title");
    client.createWindow({0, 0, 100, 100}, "Other Class", "Headset Window");
    client.createWindow({0, 0, 100, 100}, "", "Headset Window");
    EXPECT_EQ(SetHeadSetWndTopMost(), nullptr) << "a class or a title alone is not enough";

    const XWindow lower = client.createWindow({0, 0, 100, 100}, "Headset Window", "Headset Window");
    // The returned handle is the X window id itself, widened to pointer size. It is a number to
    // compare, not an address to read from.
    EXPECT_EQ(SetHeadSetWndTopMost(), reinterpret_cast<KeloWindowHandle>(uintptr_t(lower)));
    // X puts a new window above its siblings, so this one covers the earlier match, which stays
    // open. The lookup has to follow the stacking order rather than return the first match made.
    const XWindow upper = client.createWindow({50, 50, 100, 100}, "Headset Window", "Headset Window");
    EXPECT_EQ(SetHeadSetWndTopMost(), reinterpret_cast<KeloWindowHandle>(uintptr_t(upper))) << "the top-most one";
    EXPECT_EQ(client.geometry(upper), (Rect{50, 50, 100, 100})) << "and nothing about it changed";
}

// The click's timing without the 3 s of settling the exported call waits.
constexpr kelo::display::ClickTiming kQuickClick{std::chrono::milliseconds(20), std::chrono::milliseconds(50),
                                                 std::chrono::milliseconds(5000)};

bool clickHeadsetWindow() {
    std::string why;
    auto windows = kelo::display::openWindowSystem(why);
    EXPECT_TRUE(windows) << why;
    // The expectation above does not end the function, so the check for null must come before the
    // dereference.
    return windows && kelo::display::clickHeadsetWindow(*windows, kQuickClick);
}

TEST_F(Windows, TheClickLandsAt300300OfTheWindowAndThePointerGoesBack) {
    TestXClient client;
    const XWindow w = client.createWindow({100, 80, 800, 600}, "Headset Window", "Headset Window", true);
    // Parked outside the window, which starts at (100, 80), so that the check at the end can tell
    // a restored pointer from one left at the click.
    client.warpPointer({5, 7});
    EXPECT_TRUE(clickHeadsetWindow());
    std::vector<ButtonEvent> events = client.buttonEvents(2);
    ASSERT_EQ(events.size(), 2u);
    // The leading release finds the button up: the server drops it.
    EXPECT_TRUE(events[0].press);
    EXPECT_FALSE(events[1].press);
    for (const ButtonEvent& e : events) {
        EXPECT_EQ(e.button, 1u);
        // Measured from the window's own corner. On the root the same point is (100 + 300, 80 +
        // 300) = (400, 380), so a click that ignored the window's place would miss these values.
        EXPECT_EQ(e.at, (kelo::display::Point{300, 300}));
        EXPECT_EQ(e.onRoot, (kelo::display::Point{400, 380}));
    }
    EXPECT_TRUE(client.buttonEvents(1, 100).empty()) << "one click only";
    EXPECT_EQ(client.pointer(), (kelo::display::Point{5, 7}));
    (void)w;
}

TEST_F(Windows, TheClickWaitsForAWindowThatComesLater) {
    TestXClient client;
    // The window belongs to this thread's own connection and the server destroys it when that
    // connection closes, hence the second sleep. At 640 x 480 it is large enough to contain the
    // point (300, 300).
    std::thread later([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        TestXClient other;
        other.createWindow({0, 0, 640, 480}, "Headset Window", "Headset Window");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // kept open for the click
    });
    EXPECT_TRUE(clickHeadsetWindow());
    later.join();
}

TEST_F(Windows, AWaitWithoutLimitEndsWhenTheServerGoesAway) {
    std::string why;
    auto windows = kelo::display::openWindowSystem(why);
    ASSERT_TRUE(windows) << why;
    kelo::display::ClickTiming forever = kQuickClick;
    // A negative limit means no deadline, so with no headset window ever made only the lost server
    // can end the wait.
    forever.limit = std::chrono::milliseconds(-1);
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stopServer();
    });
    EXPECT_FALSE(kelo::display::clickHeadsetWindow(*windows, forever));
    // Joined before the test ends, since the thread uses the fixture's server and its stopped
    // flag.
    stopper.join();
}

TEST_F(Windows, TheExportedClickGivesUpAfterTheWaitSetting) {
    kelo::test::LogCapture logs;
    // Shortens the wait from its default of two minutes. The exported call takes no timing
    // argument, so the setting is the way to reach it.
    kelo::KeloConfig::instance().setValue(kelo::configkey::kHeadsetWindowWaitMs, 300);
    EXPECT_EQ(kelo::display::clickTimingFromConfig().limit, std::chrono::milliseconds(300));
    EXPECT_FALSE(CheckAndClickCompositor());
    EXPECT_TRUE(logs.contains("no \"Headset Window\" window within 300 ms (iHeadsetWindowWaitMs)"));
}

TEST(WindowSetting, TheWaitIsGenerousWithoutTheSettingAndUnlimitedWhenNegative) {
    // Holds only while the shared configuration has no value for this key, so it has to come
    // before the two setValue calls.
    EXPECT_EQ(kelo::display::clickTimingFromConfig().limit, std::chrono::minutes(2));
    kelo::KeloConfig::instance().setValue(kelo::configkey::kHeadsetWindowWaitMs, -1);
    // Only the sign is checked, as any limit below zero stands for waiting without end.
    EXPECT_LT(kelo::display::clickTimingFromConfig().limit.count(), 0);
    kelo::KeloConfig::instance().setValue(kelo::configkey::kHeadsetWindowWaitMs, "soon");
    EXPECT_EQ(kelo::display::clickTimingFromConfig().limit, std::chrono::minutes(2)) << "not a number";
}

TEST(NoWindowSystem, TheWindowHelpersReportFailure) {
    ::unsetenv("DISPLAY");
    kelo::test::LogCapture logs;
    // Starts as true so that the false expected below can only come from the call.
    bool created = true;
    // The same two lines appear when a window is made, so Finish marks the end of the attempt and
    // not its success.
    EXPECT_EQ(printedBy([&] { created = CreateVRwnd(); }), "CreateCompositorWnd Start\nCreateCompositorWnd Finish\n");
    EXPECT_FALSE(created);
    EXPECT_EQ(SetHeadSetWndTopMost(), nullptr);
    EXPECT_FALSE(CheckAndClickCompositor()) << "at once: there is nothing to wait on";
    EXPECT_TRUE(logs.contains("no compositor window: no X display (DISPLAY is not set)"));
    // Both the lookup and the click fail for this reason, yet the log holds the line a single
    // time.
    EXPECT_EQ(logs.count("window helpers: no X display (DISPLAY is not set)"), 1) << "said once";
}

}  // namespace
