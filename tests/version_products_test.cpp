// The two products' version rules, fed with replies written out by hand.
#include <gtest/gtest.h>

#include <memory>

#include "core/kelo_vx1_operation.h"
#include "core/kelo_vx1_pro_operation.h"
#include "support/log_capture.h"
#include "support/version_fixture.h"

using namespace kelo;
using namespace kelo::test;

namespace {
DevSoftVertion v(uint8_t a, uint8_t b, uint8_t c = 0) { return {a, b, c}; }

// Builds the frame once and hands the same bytes over the given number of times. Four equal
// replies are what makes a version known, so most tests pass 4 here.
void reply(KeloVx1ProOperation& op, uint8_t target, DevSoftVertion version, int times = 1) {
    const Bytes f = proReply(target, version.first, version.second, version.third);
    for (int i = 0; i < times; ++i) op.OnVersionPack(f.data());
}

// Returns the target byte that the product writes into the query. Each call moves the product's
// cycle on by one device, so calling it is not a mere look.
uint8_t askedTarget(IKeloOperation& op) {
    Bytes frame(64, 0);
    op.FillGetVersionBuff(frame.data());
    return frame[4];
}

// Head, left, right, base station, as the first generation's triples.
void firstGenReply(KeloVx1Operation& op, Triple head, Triple left, Triple right, Triple base) {
    const Bytes f = firstGenReplyPlain({head, left, right, base});
    op.OnVersionPack(f.data());
}
}  // namespace

// Three equal replies are counted and logged but leave the cache alone; the fourth sets the slot.
// This keeps a single damaged reply from being taken for a version.
TEST(ProVersions, AVersionIsTakenAtTheFourthEqualReply) {
    LogCapture logs;
    KeloVx1ProOperation op;
    reply(op, 34, v(2, 9, 1), 3);
    EXPECT_FALSE(op.GetVersionCache()[kLeftSlot].known());
    EXPECT_TRUE(logs.contains("LeftHand version 2.9.1 times: 3"));
    reply(op, 34, v(2, 9, 1));
    EXPECT_EQ(op.GetVersionCache()[kLeftSlot], v(2, 9, 1));
    EXPECT_TRUE(logs.contains("Set LeftHand to version: 2.9.1"));
    // The other three slots stay unknown, and one unknown slot is enough to keep IsAllVersionValid
    // false.
    for (int slot : {kHeadSlot, kBaseStationSlot, kRightSlot}) EXPECT_FALSE(op.GetVersionCache()[slot].known());
    EXPECT_FALSE(op.IsAllVersionValid());
}

TEST(ProVersions, VersionsWithTheSameOrderingKeyShareOneCount) {
    struct Case {
        DevSoftVertion version;
        uint32_t key;
    };
    // The keys follow first * 1000 + second * 10 + third. So 1.9.0 gives 1000 + 90 + 0 and 1.8.10
    // gives 1000 + 80 + 10, both 1090, while 255.255.255 gives 255000 + 2550 + 255 = 257805.
    const Case keys[] = {{v(1, 9, 0), 1090}, {v(1, 8, 10), 1090}, {v(2, 9, 1), 2091}, {v(255, 255, 255), 257805}};
    for (const Case& c : keys) EXPECT_EQ(c.version.orderingKey(), c.key);

    LogCapture logs;
    KeloVx1ProOperation op;
    reply(op, 1, v(1, 9, 0));
    reply(op, 1, v(1, 8, 10));
    reply(op, 1, v(1, 9, 0));
    // Two sightings of 1.9.0 and one of 1.8.10 share the key 1090, so the third reply already
    // counts as 3 although its own numbers came only twice.
    EXPECT_TRUE(logs.contains("Head version 1.9.0 times: 3"));
    EXPECT_FALSE(op.GetVersionCache()[kHeadSlot].known());
    reply(op, 1, v(1, 8, 10));
    EXPECT_EQ(op.GetVersionCache()[kHeadSlot], v(1, 8, 10)) << "the fourth sighting's own numbers are taken";
}

TEST(ProVersions, RepliesWithoutAVersionOrADeviceCountForNothing) {
    LogCapture logs;
    KeloVx1ProOperation op;
    reply(op, 33, v(0, 0, 0), 4);
    // A third number alone is no version: 0.0.7 is logged as all zero just like 0.0.0, and four
    // such replies leave the slot unknown.
    reply(op, 1, v(0, 0, 7), 4);
    EXPECT_EQ(logs.count("Get Version all Zero for: Station"), 4);
    EXPECT_EQ(logs.count("Get Version all Zero for: Head"), 4);
    reply(op, 7, v(2, 2, 0), 4);  // names no device
    EXPECT_EQ(op.GetVersionCache(), VersionCache{});

    reply(op, 33, v(0, 1, 0), 4);  // a second number alone is a version
    EXPECT_EQ(op.GetVersionCache()[kBaseStationSlot], v(0, 1, 0));
}

// A count that has begun must survive any number of other versions in between. The real version
// stands at 3, then come 200 different ones, and one more real reply has to make it 4 rather than
// start again at 1.
TEST(ProVersions, GarbledRepliesNeverCrowdOutTheRealVersion) {
    KeloVx1ProOperation op;
    reply(op, 35, v(2, 8, 3), 3);
    // The second number runs from 1 to 200, so the keys go from 9010 to 11000 in steps of ten.
    // They never repeat and never meet 2083, the key of the real version.
    for (int i = 1; i <= 200; ++i) reply(op, 35, v(9, uint8_t(i), 0));  // each seen once
    reply(op, 35, v(2, 8, 3));
    EXPECT_EQ(op.GetVersionCache()[kRightSlot], v(2, 8, 3));
}

// Queries go round in the order head (1), base (33), left (34), right (35), and a device leaves
// the round once its version is known.
TEST(ProVersions, QueriesCycleHeadBaseLeftRightSkippingKnownDevices) {
    LogCapture logs;
    KeloVx1ProOperation op;
    std::vector<int> asked;
    for (int i = 0; i < 8; ++i) asked.push_back(askedTarget(op));
    EXPECT_EQ(asked, (std::vector<int>{1, 33, 34, 35, 1, 33, 34, 35}));

    // The eighth query asked 35, so the round begins again at 1. With the base known it then goes
    // from 1 straight to 34.
    reply(op, 33, v(2, 2, 0), 4);
    asked.clear();
    for (int i = 0; i < 6; ++i) asked.push_back(askedTarget(op));
    EXPECT_EQ(asked, (std::vector<int>{1, 34, 35, 1, 34, 35}));

    reply(op, 1, v(2, 1, 5), 4);
    reply(op, 34, v(2, 9, 1), 4);
    reply(op, 35, v(2, 8, 3), 4);
    EXPECT_TRUE(op.IsAllVersionValid());
    // With nothing left to ask for, the frame is still filled in, with the head as its target.
    EXPECT_EQ(askedTarget(op), 1);
    EXPECT_TRUE(logs.contains("FillGetVersionBuff():kelovx1prooperation.cpp("));
    EXPECT_TRUE(logs.contains("FillGetVersionBuff all valid"));
}

TEST(ProVersions, NeedUpdateMaskComparesFirstThenSecondNumbers) {
    struct Case {
        DevSoftVertion head, left, right, base;
        uint32_t mask;
        const char* printed;
    };
    // A device wants an update below head 2.2, left 2.9, right 2.9 or base 2.2. In the last row
    // left 2.8 sets bit 1 and base 2.1 sets bit 3, giving 0xA, while right 2.10 passes because 10
    // is compared as a number. A first number of 1 always falls short here, and 3 always suffices.
    const Case cases[] = {
        {v(2, 1), v(2, 9), v(2, 8), v(2, 2), 0x5, "Ver:Head:(2,1)Left:(2,9)Right:(2,8)Base:(2,2)\n"},
        {v(2, 2), v(2, 9), v(2, 9), v(2, 2), 0x0, "Ver:Head:(2,2)Left:(2,9)Right:(2,9)Base:(2,2)\n"},
        {v(1, 9), v(1, 9), v(1, 9), v(1, 9), 0xF, "Ver:Head:(1,9)Left:(1,9)Right:(1,9)Base:(1,9)\n"},
        {v(3, 0), v(3, 0), v(3, 0), v(3, 0), 0x0, "Ver:Head:(3,0)Left:(3,0)Right:(3,0)Base:(3,0)\n"},
        {v(2, 3), v(2, 8), v(2, 10), v(2, 1), 0xA, "Ver:Head:(2,3)Left:(2,8)Right:(2,10)Base:(2,1)\n"},
    };
    for (const Case& c : cases) {
        KeloVx1ProOperation op;
        reply(op, 1, c.head, 4);
        reply(op, 34, c.left, 4);
        reply(op, 35, c.right, 4);
        reply(op, 33, c.base, 4);
        // Only the mask call is captured, so the printed line has to match in full, down to its
        // line end.
        testing::internal::CaptureStdout();
        const uint32_t mask = op.GetNeedUpdateMask();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
        EXPECT_EQ(mask, c.mask) << c.printed;
    }
}

TEST(FirstGenVersions, TriplesFillTheCacheAndPlaceholdersKeepItIncomplete) {
    // The last two bytes of a triple are the version: {0x91, 2, 3} is read as 2.3. The first byte
    // has no part in it, as the row with 0x00 in front shows.
    const Triple head{0x91, 2, 3}, left{0x91, 2, 4}, right{0x91, 2, 4}, base{0x91, 3, 1};
    struct Case {
        Triple head, left, right, base;
        bool valid;
    };
    const Case cases[] = {
        {head, left, right, base, true},
        {{0x91, 0, 4}, left, right, base, false},  // the head has not told its version yet
        {head, left, {0, 0, 0}, base, false},      // nothing from the right controller
        {head, left, right, {0x91, 0, 5}, true},   // only the exact placeholder counts
        {{0x00, 2, 3}, left, right, base, true},
    };
    // Each row gets a new product, so a version from an earlier row cannot complete a later one.
    for (const Case& c : cases) {
        KeloVx1Operation op;
        EXPECT_FALSE(op.IsAllVersionValid()) << "a new product knows nothing";
        firstGenReply(op, c.head, c.left, c.right, c.base);
        EXPECT_EQ(op.IsAllVersionValid(), c.valid) << int(c.head[0]) << " " << int(c.right[1]);
    }
    KeloVx1Operation op;
    // The reply lists head, left, right, base, but the cache keeps head, base, left, right. The
    // right controller's 1.2 differs from the left one's 2.4 so that a mix-up would show.
    firstGenReply(op, {0x91, 2, 3}, {0x91, 2, 4}, {0x91, 1, 2}, {0x91, 3, 1});
    EXPECT_EQ(op.GetVersionCache(), (VersionCache{v(2, 3), v(3, 1), v(2, 4), v(1, 2)}))
        << "cache order head, base station, left, right; no third number";
    // Filled with 0xEE rather than zeros, so that even a zero written by the product would be
    // noticed.
    Bytes frame(64, 0xEE);
    op.FillGetVersionBuff(frame.data());
    EXPECT_EQ(frame, Bytes(64, 0xEE)) << "the first-generation query needs nothing from the product";
}

TEST(FirstGenVersions, NeedUpdateMaskAndReleaseCompatibility) {
    struct Case {
        Triple head, left, right, base;
        uint32_t mask;
        bool compatible;
    };
    // The update limits are head 2.4, left and right 2.5 and base 3.2. The seventh row has head
    // 2.5 above its limit and the rest below, which gives 0xE. Compatibility asks something else,
    // whether the four versions belong together, so a full mask of 0xF can go with either answer.
    const Case cases[] = {
        {{1, 2, 3}, {1, 2, 4}, {1, 2, 4}, {1, 3, 1}, 0xF, true},  // every second number below its limit
        {{1, 2, 4}, {1, 2, 5}, {1, 2, 5}, {1, 3, 2}, 0x0, true},
        {{1, 1, 2}, {1, 2, 3}, {1, 2, 3}, {1, 3, 0}, 0xF, true},
        {{1, 2, 2}, {1, 2, 3}, {1, 2, 3}, {1, 3, 1}, 0xF, false},  // base of another release
        {{1, 2, 1}, {1, 2, 2}, {1, 2, 2}, {1, 2, 1}, 0xF, true},
        {{1, 1, 1}, {1, 1, 2}, {1, 2, 1}, {1, 1, 0}, 0xF, true},  // the oldest release, mixed hands
        {{1, 2, 5}, {1, 2, 4}, {1, 2, 4}, {1, 3, 1}, 0xE, false},
        {{1, 2, 3}, {1, 2, 4}, {1, 2, 4}, {1, 0, 0}, 0x7, false},  // an unknown base wants nothing
    };
    for (const Case& c : cases) {
        KeloVx1Operation op;
        firstGenReply(op, c.head, c.left, c.right, c.base);
        const uint32_t mask = op.GetNeedUpdateMask();
        EXPECT_EQ(mask, c.mask) << int(c.head[1]) << "." << int(c.head[2]);
        // The check is given the mask as well as the cache, so the mask is worked out first and
        // kept.
        EXPECT_EQ(firstGenCompatible(op.GetVersionCache(), mask), c.compatible)
            << int(c.head[1]) << "." << int(c.head[2]) << " base " << int(c.base[1]) << "." << int(c.base[2]);
    }
}

// A shared pointer made by make_shared remembers the concrete type it has to destroy. It can
// therefore be held as a pointer to the interface, whose own destructor is closed to callers.
TEST(Products, OwnersHoldThemThroughSharedPointers) {
    std::shared_ptr<IKeloOperation> first = std::make_shared<KeloVx1Operation>();
    std::shared_ptr<IKeloOperation> pro = std::make_shared<KeloVx1ProOperation>();
    EXPECT_EQ(first->GetProductType(), eKeloVx1);
    EXPECT_EQ(pro->GetProductType(), eKeloVx1Pro);
    static_assert(!std::is_destructible_v<IKeloOperation>, "nobody deletes through the interface");
}
