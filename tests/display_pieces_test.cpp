// The display helpers' pieces that need no display server: monitor ids from
// EDID bytes, the headset's id test, mode timings, the output arrangement,
// and the run-time loading of the X libraries.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "display/edid.h"
#include "display/huawei_display.h"
#include "display/mode_timing.h"
#include "display/screen_arrangement.h"
#include "display/x11/x11_connection.h"
#include "support/x_client.h"

namespace {
using namespace kelo::display;

// A base block with the header, bytes 8-11 as given, zeros after.
std::vector<uint8_t> edidWith(std::array<uint8_t, 4> makerAndProduct) {
    std::vector<uint8_t> e(128, 0);
    // Bytes 0 and 7 stay zero, which completes the EDID header 00 FF FF FF FF FF FF 00. The
    // checksum byte stays zero too and does not fit the sum, so these tests also show that an id
    // is given without a valid checksum.
    for (size_t i = 1; i < 7; ++i) e[i] = 0xFF;
    for (size_t i = 0; i < 4; ++i) e[8 + i] = makerAndProduct[i];
    return e;
}

TEST(MonitorId, IsTheMakerLettersAndTheProductCodeInHex) {
    // Bytes 8-9: three 5-bit letters, big-endian; bytes 10-11: product, little-endian.
    EXPECT_EQ(monitorIdFromEdid(edidWith({0x22, 0xF6, 0x03, 0x00}).data(), 128), "HWV0003");
    // 0x10AC splits after its top bit into 00100, 00101 and 01100, that is 4, 5 and 12, or D, E
    // and L with A as 1. The product bytes B1 A0 read low byte first give A0B1.
    EXPECT_EQ(monitorIdFromEdid(edidWith({0x10, 0xAC, 0xB1, 0xA0}).data(), 128), "DELA0B1");
    EXPECT_EQ(monitorIdFromEdid(edidWith({0x00, 0x00, 0x00, 0x00}).data(), 128), "???0000") << "letters out of range";

    // The same block gives an id at length 128, so only the missing byte can cause the refusal at
    // 127.
    std::vector<uint8_t> shortBlock = edidWith({0x22, 0xF6, 0x03, 0x00});
    EXPECT_EQ(monitorIdFromEdid(shortBlock.data(), 127), "");
    std::vector<uint8_t> noHeader = shortBlock;
    noHeader[0] = 0x01;
    EXPECT_EQ(monitorIdFromEdid(noHeader.data(), 128), "");
    EXPECT_EQ(monitorIdFromEdid(nullptr, 128), "");
}

TEST(MonitorId, TheTestFixturesEdidCarriesTheIdItIsMadeFor) {
    // The inner function returns a second block made from the same arguments. The outer comparison
    // therefore only shows that the maker repeats itself, and the checks on bytes and sum inside
    // carry the test.
    EXPECT_EQ(kelo::test::makeEdid("HWV", 0x0003), [] {
        std::vector<uint8_t> e = kelo::test::makeEdid("HWV", 0x0003);
        EXPECT_EQ(e[8], 0x22);
        EXPECT_EQ(e[9], 0xF6);
        EXPECT_EQ(e[10], 0x03);
        EXPECT_EQ(e[11], 0x00);
        unsigned sum = 0;
        for (uint8_t b : e) sum += b;
        EXPECT_EQ(sum % 256, 0u) << "checksum";
        return e;
    }());
}

TEST(HeadsetMonitor, IsACaseSensitiveSubstringMatch) {
    struct Case {
        const char* id;
        bool headset;
    };
    // Neither end of the id is anchored, so text before or after HWV0003 does no harm, while a
    // dropped digit, a swapped pair, a space or lower case breaks the match.
    for (const Case& c : {Case{"HWV0003", true}, Case{"MONITOR\\HWV0003\\{4d36e96e}\\0001", true},
                          Case{"XHWV00031", true}, Case{"HWV003", false}, Case{"hwv0003", false},
                          Case{"HWV0030", false}, Case{"HWV 0003", false}, Case{"", false}})
        EXPECT_EQ(isHeadsetMonitor(c.id), c.headset) << c.id;
}

TEST(ModeTiming, FollowsCvtReducedBlanking) {
    struct Case {
        int width, height;
        ModeTiming expected;
    };
    // The first two as VESA's CVT tables list them; 3200 x 1600 (2:1, no CVT
    // aspect, so a 10-line sync) worked out by hand from the same rules.
    const Case cases[] = {
        {1920, 1080, {138500000, 1920, 1968, 2000, 2080, 1080, 1083, 1088, 1111}},
        {2560, 1600, {268500000, 2560, 2608, 2640, 2720, 1600, 1603, 1609, 1646}},
        {3200, 1600, {331750000, 3200, 3248, 3280, 3360, 1600, 1603, 1613, 1646}},
    };
    for (const Case& c : cases) {
        // Each case starts its sync 48 pixels after the picture, holds it for 32 and ends the line
        // at width + 160, for example 1920 + 160 = 2080. The sync height changes with the shape:
        // 5, 6 and 10 lines. The clock follows from the totals: 138500000 / (2080 x 1111) is about
        // 59.93 frames a second.
        ModeTiming t = reducedBlankingTiming(c.width, c.height);
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        EXPECT_EQ(t.pixelClockHz, c.expected.pixelClockHz);
        // The extra parentheses keep the macro from splitting its arguments at the commas inside
        // the braces.
        EXPECT_EQ((std::array{t.width, t.hSyncStart, t.hSyncEnd, t.hTotal}),
                  (std::array{c.expected.width, c.expected.hSyncStart, c.expected.hSyncEnd, c.expected.hTotal}));
        EXPECT_EQ((std::array{t.height, t.vSyncStart, t.vSyncEnd, t.vTotal}),
                  (std::array{c.expected.height, c.expected.vSyncStart, c.expected.vSyncEnd, c.expected.vTotal}));
    }
}

TEST(ScreenArrangement, APlaceAboveOrLeftOfTheOriginShiftsTheWholeLayout) {
    struct Case {
        const char* what;
        std::vector<Rect> before;
        size_t moved;
        // Given in the coordinates of the layout before the move, so it may be negative.
        Point at;
        std::vector<Rect> after;
    };
    const Case cases[] = {
        {"above right of the first",
         {{0, 0, 1920, 1080}, {1920, 0, 1024, 768}}, 1, {1920, -768},
         {{0, 768, 1920, 1080}, {1920, 0, 1024, 768}}},
        {"a place on the screen moves that output only",
         {{0, 0, 1920, 1080}, {0, 1080, 1024, 768}}, 1, {1920, 0},
         {{0, 0, 1920, 1080}, {1920, 0, 1024, 768}}},
        {"left of the origin",
         {{0, 0, 100, 100}, {100, 0, 50, 50}}, 1, {-50, 0},
         {{50, 0, 100, 100}, {0, 0, 50, 50}}},
        {"a third output keeps its place relative to the others",
         {{0, 0, 100, 100}, {100, 0, 50, 50}, {0, 100, 100, 100}}, 1, {100, -50},
         {{0, 50, 100, 100}, {100, 0, 50, 50}, {0, 150, 100, 100}}},
        {"no such output", {{0, 0, 100, 100}}, 3, {-10, -10}, {{0, 0, 100, 100}}},
    };
    // In the first case the moved output lands at y = -768, so 768 is added to every output: the
    // first goes to (0, 768) and the moved one to (1920, 0). An index past the end returns the
    // layout unchanged, even with a negative place.
    for (const Case& c : cases) EXPECT_EQ(placeAt(c.before, c.moved, c.at), c.after) << c.what;
    // The right edge is 1920 + 1024 = 2944 and the bottom edge 768 + 1080 = 1848, each taken from
    // a different output.
    EXPECT_EQ(coveringSize({{0, 768, 1920, 1080}, {1920, 0, 1024, 768}}), (Size{2944, 1848}));
    EXPECT_EQ(coveringSize({}), (Size{0, 0}));
}

TEST(X11Libraries, AreFoundUnderTheNamesTheyAreLoadedBy) {
    const X11Api& api = x11Api();
    EXPECT_TRUE(api.x.loaded) << api.xWhy;
    EXPECT_TRUE(api.rr.loaded) << api.rrWhy;
    EXPECT_TRUE(api.test.loaded) << api.testWhy;
    EXPECT_TRUE(api.nv.loaded) << api.nvWhy;
    EXPECT_NE(api.x.XSetIOErrorExitHandler, nullptr) << "libX11 1.7 or later";
}

TEST(X11Libraries, AMissingLibraryLeavesItsTableUnloadedWithTheReason) {
    X11LibraryNames names;
    names.x11 = "libX11-not-here.so.6";
    names.xrandr = "libm.so.6";  // there, but without the functions
    X11Api api = loadX11Api(names);
    EXPECT_FALSE(api.x.loaded);
    EXPECT_NE(api.xWhy.find("libX11-not-here.so.6"), std::string::npos) << api.xWhy;
    EXPECT_FALSE(api.rr.loaded);
    EXPECT_EQ(api.rrWhy, "libm.so.6 lacks XRRQueryExtension");
    EXPECT_TRUE(api.test.loaded) << "the others load on their own";

    std::string why;
    // The open fails on the unloaded table, whatever display is named. Only the start of the
    // reason is compared, because the loader's own words follow in the brackets.
    EXPECT_EQ(XConnection::open(api, ":0", why), nullptr);
    EXPECT_EQ(why.rfind("no X client library (", 0), 0u) << why;
}

}  // namespace
