// The headset display's detection, mode change and placement against real X
// servers: Xorg with the dummy driver (outputs that take new modes and a
// second monitor) and Xvfb (one output, no new modes, optionally no RandR).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include <fmt/format.h>

#include "kelo/kelo_display.h"
#include "support/log_capture.h"
#include "support/observe.h"
#include "support/x_client.h"
#include "support/x_server.h"

using kelo::test::makeEdid;
using kelo::test::printedBy;
using kelo::test::TestXClient;
using kelo::test::xrandr;
using kelo::test::xrandrGeometry;
using kelo::test::XServer;
using testing::HasSubstr;

namespace {

// A second monitor on the dummy driver: its output shows a mode beside the first.
void attachSecondMonitor(const std::string& where = "--right-of DUMMY0") {
    // An output accepts only modes on its own list, so the mode is added before it is selected.
    // The check expects x = 1920, the width of DUMMY0, so another "where" has to lead to the same
    // place. A failed ASSERT leaves this helper only, and the calling test goes on.
    xrandr("--addmode DUMMY1 1024x768");
    xrandr("--output DUMMY1 --mode 1024x768 " + where);
    ASSERT_EQ(xrandrGeometry("DUMMY1"), "1024x768+1920+0") << xrandr("");
}

class DummyServer : public kelo::test::XorgDummyTest {};

TEST_F(DummyServer, TheHeadsetIsFoundByItsEdidOnTheSecondOutput) {
    TestXClient client;
    // The first output carries another maker's id, so a search that stops there misses the headset
    // on the second.
    ASSERT_TRUE(client.plantEdid("DUMMY0", makeEdid("DEL", 0xA0B1)));
    ASSERT_TRUE(client.plantEdid("DUMMY1", makeEdid("HWV", 0x0003)));
    // Attached after xrandr's last look at the outputs: the library must look
    // again itself (the dummy driver sends no hot-plug event).
    xrandr("--addmode DUMMY1 1024x768");
    xrandr("--output DUMMY1 --mode 1024x768 --right-of DUMMY0");
    bool found = false;
    EXPECT_EQ(printedBy([&] { found = IsHuaweiDisplayExist(); }), "HWVRGlass:HWV0003\n");
    EXPECT_TRUE(found);
}

struct MonitorCase {
    const char* maker;
    uint16_t product;
    bool headset;
};
// The product is written as four capital hex digits, so "HWV" and 0x0003 give "HWV0003". The
// result also serves as the test's name, which may hold only letters, digits and underscores.
std::string monitorId(const MonitorCase& c) { return c.maker + fmt::format("{:04X}", c.product); }
std::string caseName(const testing::TestParamInfo<MonitorCase>& info) { return monitorId(info.param); }
void PrintTo(const MonitorCase& c, std::ostream* os) { *os << monitorId(c); }

class HeadsetIds : public kelo::test::XorgDummyTest, public testing::WithParamInterface<MonitorCase> {};

// The id must contain "HWV0003": "HWV0030" holds "HWV003" only.
TEST_P(HeadsetIds, OnlyTheHeadsetsIdCounts) {
    TestXClient client;
    ASSERT_TRUE(client.plantEdid("DUMMY0", makeEdid(GetParam().maker, GetParam().product)));
    bool found = false;
    std::string out = printedBy([&] { found = IsHuaweiDisplayExist(); });
    EXPECT_EQ(found, GetParam().headset);
    EXPECT_EQ(out, GetParam().headset ? "HWVRGlass:HWV0003\n" : "");
    if (!GetParam().headset) {
        EXPECT_EQ(printedBy([] { CheckAndResetHwSolution(); }), "Not Find VRGlass\n");
    }
}

// Each false id is close to the right one: a digit moved, two letters swapped, or the last digit
// one higher.
INSTANTIATE_TEST_SUITE_P(Edid, HeadsetIds,
                         testing::Values(MonitorCase{"HWV", 0x0003, true}, MonitorCase{"HWV", 0x0030, false},
                                         MonitorCase{"HVW", 0x0003, false}, MonitorCase{"HWV", 0x0004, false}),
                         caseName);

TEST_F(DummyServer, AMonitorWithoutEdidIsNoHeadset) {
    EXPECT_FALSE(IsHuaweiDisplayExist());
    EXPECT_EQ(printedBy([] { CheckAndResetHwSolution(); }), "Not Find VRGlass\n");
}

TEST_F(DummyServer, ResetAddsTheHeadsetModeThenFindsItInPlace) {
    TestXClient client;
    ASSERT_TRUE(client.plantEdid("DUMMY0", makeEdid("HWV", 0x0003)));
    // Makes sure the next call has to add the mode itself; if the output offered it already, this
    // test would repeat the one after it.
    ASSERT_THAT(xrandr(""), testing::Not(HasSubstr("3200x1600"))) << "the output offers no such mode yet";

    EXPECT_EQ(printedBy([] { CheckAndResetHwSolution(); }), "HWVRGlass:HWV0003\nModify Solution Success!\n");
    EXPECT_EQ(xrandrGeometry("DUMMY0"), "3200x1600+0+0");
    // The screen as a whole has to grow with the output, because an output's area must lie inside
    // it.
    EXPECT_THAT(xrandr(""), HasSubstr("current 3200 x 1600"));

    // The second call finds the size in place and prints another text, and the geometry below
    // stays the same.
    EXPECT_EQ(printedBy([] { CheckAndResetHwSolution(); }),
              "HWVRGlass:HWV0003\nHuaWei ReSolution AllReady Is 3200*1600!\n");
    EXPECT_EQ(xrandrGeometry("DUMMY0"), "3200x1600+0+0");
}

TEST_F(DummyServer, ResetUsesTheModeTheOutputOffers) {
    TestXClient client;
    ASSERT_TRUE(client.plantEdid("DUMMY0", makeEdid("HWV", 0x0003)));
    // Offers a 3200x1600 mode with a name and a 300 MHz clock of its own, so that it can be told
    // from one the library adds.
    xrandr("--newmode hw3200 300.00 3200 3248 3280 3360 1600 1603 1613 1646 +hsync -vsync");
    xrandr("--addmode DUMMY0 hw3200");

    EXPECT_EQ(printedBy([] { CheckAndResetHwSolution(); }), "HWVRGlass:HWV0003\nModify Solution Success!\n");
    // The size alone would not show which mode is active. The pattern ties "*current" to the name
    // hw3200 and its clock, so a second mode of equal size fails.
    EXPECT_THAT(xrandr("--verbose"), testing::ContainsRegex("hw3200 \\([^)]*\\) +300\\.000MHz[^\n]*\\*current"));
}

TEST_F(DummyServer, MoveHWMonitorPutsTheSecondOutputAboveRightOfTheFirst) {
    attachSecondMonitor();
    bool moved = false;
    EXPECT_EQ(printedBy([&] { moved = MoveHWMonitor(); }), "Start MoveMonitor!\nMove Monitor Finished: 1\n");
    EXPECT_TRUE(moved);
    // (1920, -768) relative to the first output: the layout moves down by 768.
    EXPECT_EQ(xrandrGeometry("DUMMY0"), "1920x1080+0+768");
    EXPECT_EQ(xrandrGeometry("DUMMY1"), "1024x768+1920+0");
    // The width is 1920 + 1024 = 2944, the height 768 + 1080 = 1848.
    EXPECT_THAT(xrandr(""), HasSubstr("current 2944 x 1848"));

    // With the first output now at (0, 768), the target for the second is (1920, 768 - 768) =
    // (1920, 0). Nothing is negative, so no further shift is due.
    EXPECT_TRUE(MoveHWMonitor()) << "moving it again leaves the layout as it is";
    EXPECT_EQ(xrandrGeometry("DUMMY0"), "1920x1080+0+768");
    EXPECT_EQ(xrandrGeometry("DUMMY1"), "1024x768+1920+0");
}

TEST_F(DummyServer, MoveHWMonitorKeepsThePlaceRelativeToAFirstOutputThatIsNotAtTheOrigin) {
    xrandr("--addmode DUMMY1 1024x768");
    // Puts the first output at (1024, 2000), so a target computed from the screen's origin would
    // differ from one computed from that output.
    xrandr("--output DUMMY1 --mode 1024x768 --pos 0x0 --output DUMMY0 --pos 1024x2000");
    ASSERT_EQ(xrandrGeometry("DUMMY0"), "1920x1080+1024+2000") << xrandr("");
    EXPECT_TRUE(MoveHWMonitor());
    EXPECT_EQ(xrandrGeometry("DUMMY0"), "1920x1080+1024+2000");
    // x is 1024 + 1920 = 2944 and y is 2000 - 768 = 1232. Neither is negative, so the first output
    // keeps its place.
    EXPECT_EQ(xrandrGeometry("DUMMY1"), "1024x768+2944+1232");
    // The screen reaches to 2944 + 1024 = 3968 on the right and 2000 + 1080 = 3080 at the bottom,
    // where the first output ends.
    EXPECT_THAT(xrandr(""), HasSubstr("current 3968 x 3080"));
}

class SmallXvfb : public kelo::test::XServerTest {};

TEST_F(SmallXvfb, MoveHWMonitorWithOneOutputFails) {
    // Starts as true, so the false checked below can only come from the call.
    bool moved = true;
    EXPECT_EQ(printedBy([&] { moved = MoveHWMonitor(); }), "Start MoveMonitor!\nMove Monitor Finished: 0\n");
    EXPECT_FALSE(moved);
}

// Xvfb lets a client set the EDID of its one output but takes no new mode.
TEST_F(SmallXvfb, AServerThatRefusesTheModeGivesTheFailText) {
    kelo::test::LogCapture logs;
    TestXClient client;
    ASSERT_TRUE(client.plantEdid("screen", makeEdid("HWV", 0x0003)));
    EXPECT_EQ(printedBy([] { CheckAndResetHwSolution(); }), "HWVRGlass:HWV0003\nModify Solution Fail!Code:-2\n");
    // After the refusal the output still has its old size and place.
    EXPECT_EQ(xrandrGeometry("screen"), "1920x1080+0+0");
    EXPECT_TRUE(logs.contains("the X server refused the mode 3200x1600 on the output"));
}

// Xvfb takes no new mode, so the server has to start at 3200x1600 for the headset to be found in
// its mode.
class HeadsetSizedXvfb : public kelo::test::XServerTest {
    XServer::Options options() const override { return {XServer::Kind::eXvfb, 3200, 1600, true}; }
};

TEST_F(HeadsetSizedXvfb, AHeadsetInItsModeAlreadyIsLeftAlone) {
    TestXClient client;
    ASSERT_TRUE(client.plantEdid("screen", makeEdid("HWV", 0x0003)));
    EXPECT_TRUE(IsHuaweiDisplayExist());
    EXPECT_EQ(printedBy([] { CheckAndResetHwSolution(); }),
              "HWVRGlass:HWV0003\nHuaWei ReSolution AllReady Is 3200*1600!\n");
    EXPECT_EQ(xrandrGeometry("screen"), "3200x1600+0+0");
}

// The last option is false here and starts the server without RandR; the size is an ordinary one.
class XvfbWithoutRandr : public kelo::test::XServerTest {
    XServer::Options options() const override { return {XServer::Kind::eXvfb, 1920, 1080, false}; }
};

TEST_F(XvfbWithoutRandr, TheHelpersReportFailure) {
    kelo::test::LogCapture logs;
    EXPECT_FALSE(IsHuaweiDisplayExist());
    EXPECT_EQ(printedBy([] { CheckAndResetHwSolution(); }), "Not Find VRGlass\n");
    EXPECT_FALSE(MoveHWMonitor());
    // Three helpers ran into the missing extension by now, but the log holds the line a single
    // time.
    EXPECT_EQ(logs.count("the X server has no RandR extension"), 1) << "said once";
}

TEST(NoXServer, TheHelpersReportFailure) {
    ::unsetenv("DISPLAY");
    kelo::test::LogCapture logs;
    EXPECT_FALSE(IsHuaweiDisplayExist());
    EXPECT_EQ(printedBy([] { CheckAndResetHwSolution(); }), "Not Find VRGlass\n");
    bool moved = true;
    // Both lines are printed even without a display, so their presence does not show that anything
    // was moved; the 0 does.
    EXPECT_EQ(printedBy([&] { moved = MoveHWMonitor(); }), "Start MoveMonitor!\nMove Monitor Finished: 0\n");
    EXPECT_FALSE(moved);
    EXPECT_TRUE(logs.contains("no X display (DISPLAY is not set)"));
}

}  // namespace
