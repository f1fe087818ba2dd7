// The alpha thread against a real X server (Xvfb): which active windows it
// makes nearly opaque, and starting and stopping it.
#include <gtest/gtest.h>


#include "display/foreground_alpha.h"
#include "kelo/kelo_display.h"
#include "support/fake_context_parts.h"
#include "support/log_capture.h"
#include "support/observe.h"
#include "support/x_client.h"
#include "support/x_server.h"

namespace {
using kelo::display::ForegroundAlpha;
using kelo::display::kNearlyOpaque;
using kelo::test::TestXClient;
using kelo::test::threadCount;
using kelo::test::waitFor;
using kelo::test::XWindow;

// An empty opacityBefore means the test sets no opacity on the window; an empty opacityAfter means
// that none may be found on it afterwards.
struct ActiveWindowCase {
    const char* name;
    const char* windowClass;
    bool shown;
    std::optional<uint32_t> opacityBefore;
    std::optional<uint32_t> opacityAfter;
};

// googletest finds this by argument-dependent lookup and prints the case by name instead of as raw
// bytes.
void PrintTo(const ActiveWindowCase& c, std::ostream* os) { *os << c.name; }

class ActiveWindow : public kelo::test::XServerTest, public testing::WithParamInterface<ActiveWindowCase> {};

TEST_P(ActiveWindow, GetsTheNearlyOpaqueAlphaUnlessItIsExempt) {
    const ActiveWindowCase& c = GetParam();
    TestXClient client;
    const XWindow w = client.createWindow({10, 10, 300, 200}, c.windowClass, "some program", false, c.shown);
    if (c.opacityBefore) client.setOpacity(w, *c.opacityBefore);
    client.setActiveWindow(w);

    ForegroundAlpha alpha(kelo::display::openWindowSystem, std::chrono::milliseconds(5));
    alpha.start();
    // The exempt cases expect no change, which proves something only once the thread has looked at
    // the window. Three finished passes give it that chance.
    ASSERT_TRUE(waitFor([&] { return alpha.passes() >= 3; }));
    // Stopped before the opacity is read, so that no pass can change it during the check.
    alpha.stop();
    EXPECT_EQ(client.opacity(w), c.opacityAfter);
}

// One case gets the new alpha and three must be left alone: the exempt window class, a window that
// is not shown, and one that already has an opacity, here about half, which must not be
// overwritten.
INSTANTIATE_TEST_SUITE_P(
    Cases, ActiveWindow,
    testing::Values(ActiveWindowCase{"Normal", "xterm", true, std::nullopt, kNearlyOpaque},
                    ActiveWindowCase{"UnityContainer", "UnityContainerWndClass", true, std::nullopt, std::nullopt},
                    ActiveWindowCase{"Hidden", "xterm", false, std::nullopt, std::nullopt},
                    ActiveWindowCase{"TranslucentAlready", "xterm", true, 0x80000000u, 0x80000000u}),
    [](const testing::TestParamInfo<ActiveWindowCase>& info) { return std::string(info.param.name); });

// Opacity is a 32-bit share of 0xFFFFFFFF. One 255th of that is 0x01010101, and 254 times it gives
// 0xFE in each byte.
TEST(NearlyOpaque, Is254Of255) { EXPECT_EQ(kNearlyOpaque, 0xFEFEFEFEu); }

class AlphaThread : public kelo::test::XServerTest {};

TEST_F(AlphaThread, FollowsTheActiveWindowAndIgnoresAWindowThatIsGone) {
    TestXClient client;
    ForegroundAlpha alpha(kelo::display::openWindowSystem, std::chrono::milliseconds(5));
    // The thread meets an id without a window for at least three passes and must live on to serve
    // the real window made afterwards.
    client.setActiveWindow(0x7FFFFF);  // no such window
    alpha.start();
    ASSERT_TRUE(waitFor([&] { return alpha.passes() >= 3; }));
    const XWindow w = client.createWindow({0, 0, 100, 100}, "xterm", "later");
    client.setActiveWindow(w);
    // Polled, since the change comes with some later pass and not with setActiveWindow itself.
    EXPECT_TRUE(waitFor([&] { return client.opacity(w) == kNearlyOpaque; }));
    EXPECT_TRUE(alpha.running());
}

TEST_F(AlphaThread, TheExportsStartOneThreadAndStopIt) {
    TestXClient client;
    const XWindow w = client.createWindow({0, 0, 100, 100}, "xterm", "a program");
    client.setActiveWindow(w);
    // Counted after the client has connected, so anything that connection adds is already in the
    // number.
    const size_t before = threadCount();
    StartFixTopWndAlpha();
    EXPECT_EQ(threadCount(), before + 1);
    StartFixTopWndAlpha();
    EXPECT_EQ(threadCount(), before + 1) << "a second start while it runs starts nothing";
    EXPECT_TRUE(waitFor([&] { return client.opacity(w) == kNearlyOpaque; }));
    StopFixTopWndAlpha();
    // A joined thread can still be listed for a moment while the system
    // finishes its exit (seen under ASan on a loaded machine).
    EXPECT_TRUE(waitFor([&] { return threadCount() == before; })) << threadCount() << " threads, " << before << " before";
    // The exports work on the one process-wide object, so its state shows what they did.
    EXPECT_FALSE(ForegroundAlpha::process().running());
    StartFixTopWndAlpha();
    EXPECT_EQ(threadCount(), before + 1) << "and it can be started again";
    StopFixTopWndAlpha();
}

// Needs no X server. The variable stays unset for the rest of the process, so a later test that
// needs a display has to set it itself.
TEST(AlphaThreadWithoutServer, StopWithoutStartReturnsAndStartWithoutDisplayStartsNothing) {
    ::unsetenv("DISPLAY");
    kelo::test::LogCapture logs;
    const size_t before = threadCount();
    StopFixTopWndAlpha();
    StartFixTopWndAlpha();
    EXPECT_EQ(threadCount(), before);
    EXPECT_FALSE(ForegroundAlpha::process().running());
    EXPECT_TRUE(logs.contains("no alpha thread: no X display (DISPLAY is not set)"));
    // Stopping after a start that failed has to return too, just like the stop before any start.
    StopFixTopWndAlpha();
}

}  // namespace
