// The version query through a context with fakes: what GetDevVersion starts,
// the query frames, both products' replies, the watchdog, the query limit and
// replies that find no use.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/kelo_config.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/version_fixture.h"

using namespace kelo;
using namespace kelo::test;

namespace {
constexpr const char* kKeyText = "00112233445566778899aabbccddeeff";
// The same key as kKeyText: each group of four bytes is read with its lowest byte first, so 00 11
// 22 33 becomes 0x33221100.
const xxtea::Key kKey{0x33221100, 0x77665544, 0xBBAA9988, 0xFFEEDDCC};

// Starts at 7.7.7, so an untouched output can be told from an unknown version, which is written as
// 0.0.0.
struct Read {
    uint16_t a = 7, b = 7, c = 7;
    bool operator==(const Read&) const = default;
};
// Also starts a query process when a version is still missing, so where a test calls it matters as
// much as what it returns.
Read read(FakeContext& fx, int device) {
    Read r;
    fx.context->getDevVersion(device, &r.a, &r.b, &r.c);
    return r;
}

void dispatch(FakeContext& fx, const Bytes& f) { fx.context->DisPatchData(f.data(), f.size()); }

// Waits until the context wrote n version queries and its query threads ended.
bool queriesSent(FakeContext& fx, size_t n) {
    // Waits for at least n queries and for the query threads to end, then asks for exactly n, so
    // one query too many fails as well. With n = 0 it only waits for the threads to end.
    return waitFor([&] { return versionQueries(*fx.usb).size() >= n && fx.context->runningVersionQueries() == 0; }) &&
           versionQueries(*fx.usb).size() == n;
}

void useFrameKey(FakeContext& fx) {
    KeloConfig::instance().setValue(configkey::kFrameKey, kKeyText);
    // The context already exists and has read its settings, so it must be told that the key
    // changed.
    fx.context->SettingChanged(configkey::kFrameKey);
}

// A product of the current protocol whose head has been seen.
void proKit(FakeContext& fx) {
    // The frame tells the context which product is attached. The head type is set separately
    // because a Pro query is given up as long as the head is unknown.
    dispatch(fx, proFrame());
    fx.context->trackingState().SetHeadType(eVx1ProHead);
}

// A logged line ends with text.
bool logEndsWith(const LogCapture& logs, const std::string& text) {
    for (const std::string& line : logs.lines())
        if (line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0) return true;
    return false;
}

// Read as head 2.3, left 2.4, right 2.4 and base 3.1, a set that belongs together and in which
// each device wants an update.
const std::array<Triple, 4> kReleaseTriples{{{0x91, 2, 3}, {0x91, 2, 4}, {0x91, 2, 4}, {0x91, 3, 1}}};

// A first-generation kit with the frame key set and a listener installed,
// whose client has asked for a version: the first query is on its way.
struct AskedFirstGenKit {
    AskedFirstGenKit() {
        // The order matters: the key and the listener are in place before any reply can come, and
        // the frame names the product before the read asks for its version.
        useFrameKey(fx);
        fx.context->SetDeviceEventListener(&events);
        dispatch(fx, firstGenFrame());
        read(fx, 0);
    }
    FakeContext fx;
    DeviceEventLog events;
};
}  // namespace

// A device number outside the known ones leaves the outputs as they were, hence 7.7.7 in the log,
// but the call still starts the query process.
TEST(VersionQuery, DeviceFiveWritesNothingLogsAnEmptyNameAndStartsAQuery) {
    LogCapture logs;
    FakeContext fx;
    dispatch(fx, firstGenFrame());
    EXPECT_EQ(read(fx, 5), Read{});
    EXPECT_TRUE(logs.contains("get current version cache : 7.7.7"));
    EXPECT_TRUE(logs.contains("API Start To Get Device Version"));
    ASSERT_TRUE(queriesSent(fx, 1));
    Bytes query(64, 0);
    query[0] = 0xAA, query[1] = 0x55, query[2] = 0x02, query[3] = 0x01;
    EXPECT_EQ(versionQueries(*fx.usb)[0], query) << "sent unchanged: no target byte to fill in";
    EXPECT_TRUE(logs.contains("Query eKeloVx1 version "));

    // No reply has come, so the first process is still open and the second call is turned away
    // with a log line instead of a query.
    read(fx, 0);
    EXPECT_TRUE(logs.contains("m_GettingDevVersion is true"));
    EXPECT_EQ(versionQueries(*fx.usb).size(), 1u) << "one process at a time";
}

TEST(VersionQuery, FirstGenerationReplyEndsTheProcessWithDeviceInfoAndTheNeedUpdateMessage) {
    AskedFirstGenKit kit;
    FakeContext& fx = kit.fx;
    DeviceEventLog& events = kit.events;
    ASSERT_TRUE(queriesSent(fx, 1));

    const Bytes plain = firstGenReplyPlain(kReleaseTriples);
    // The results are checked straight after this call without any waiting: notice, device info
    // and need-update message are all raised while the reply is being dispatched.
    dispatch(fx, enciphered(plain, kKey));
    ASSERT_EQ(events.notices().size(), 1u);
    EXPECT_EQ(events.notices()[0].code, 5);
    EXPECT_EQ(events.notices()[0].frame, plain) << "the notice carries the deciphered copy";
    EXPECT_EQ(events.infos(), (std::vector<DeviceEventLog::Info>{{0xF, true}}));
    // The 201 message's bytes are the publishing side's (zmq_messages_test).
    EXPECT_EQ(needUpdateMasks(fx), std::vector<uint32_t>{0xF});

    EXPECT_EQ(read(fx, 0), (Read{2, 3, 0}));
    EXPECT_EQ(read(fx, 4), (Read{2, 3, 0})) << "the Air head reads the head's version";
    EXPECT_EQ(read(fx, 1), (Read{2, 4, 0}));
    EXPECT_EQ(read(fx, 2), (Read{2, 4, 0}));
    EXPECT_EQ(read(fx, 3), (Read{3, 1, 0}));
    // Gives a wrongly started process time to write. The reads above would each have started one
    // if a version were still missing.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(versionQueries(*fx.usb).size(), 1u) << "all known: no new process";
}

// The notice and the versions are decided separately: sub-kind 0x03 with flag 0x01 gives both,
// 0x02 with 0x01 gives versions without a notice, and the other two rows give neither.
TEST(VersionQuery, FirstGenerationReplyBytesDecideNoticeAndVersions) {
    struct Case {
        uint8_t subKind, flag;
        bool notice, versions;
    };
    const Case cases[] = {{0x03, 0x01, true, true}, {0x03, 0x02, false, false}, {0x02, 0x01, false, true},
                          {0x07, 0x00, false, false}};
    for (const Case& c : cases) {
        AskedFirstGenKit kit;
        ASSERT_TRUE(queriesSent(kit.fx, 1));
        dispatch(kit.fx, enciphered(firstGenReplyPlain(kReleaseTriples, c.subKind, c.flag), kKey));
        EXPECT_EQ(kit.events.notices().size(), c.notice ? 1u : 0u) << int(c.subKind) << " " << int(c.flag);
        EXPECT_EQ(kit.events.infos().size(), c.versions ? 1u : 0u) << int(c.subKind) << " " << int(c.flag);
        // Without versions the process goes on with the next query.
        EXPECT_TRUE(queriesSent(kit.fx, c.versions ? 1 : 2)) << int(c.subKind) << " " << int(c.flag);
    }
}

// Three devices are known, but the head's placeholder 0.4 does not count as a version. The reply
// therefore leads to another query, and neither device info nor a mask goes out.
TEST(VersionQuery, HeadStillWithoutItsVersionKeepsTheProcessQuerying) {
    AskedFirstGenKit kit;
    ASSERT_TRUE(queriesSent(kit.fx, 1));
    dispatch(kit.fx, enciphered(firstGenReplyPlain({{{0x91, 0, 4}, {0x91, 2, 4}, {0x91, 2, 4}, {0x91, 3, 1}}}), kKey));
    EXPECT_TRUE(kit.events.infos().empty());
    EXPECT_TRUE(queriesSent(kit.fx, 2));
    EXPECT_TRUE(needUpdateMasks(kit.fx).empty());
}

TEST(VersionQuery, ProKitAnswersFourRoundsAndTheMaskGoesToStandardOutputAndTheDealer) {
    FakeContext fx;
    DeviceEventLog events;
    fx.context->SetDeviceEventListener(&events);
    proKit(fx);
    KitPump kit(fx, {}, kKey, proFrame());
    // Set up before the read that starts the process, so the version line cannot be printed ahead
    // of the capture.
    testing::internal::CaptureStdout();
    read(fx, 0);
    ASSERT_TRUE(kit.pumpUntil([&] { return !needUpdateMasks(fx).empty(); }));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, testing::EndsWith("Ver:Head:(2,1)Left:(2,9)Right:(2,8)Base:(2,2)\nVX1ProDevNeedUpdate:0x5"));
    EXPECT_EQ(needUpdateMasks(fx), std::vector<uint32_t>{0x5});
    EXPECT_TRUE(events.infos().empty()) << "the current protocol raises no OnDeviceInfo";

    std::vector<int> asked;
    for (const Bytes& q : versionQueries(*fx.usb)) {
        EXPECT_EQ(q[2], 0x01);
        EXPECT_EQ(q[3], 0x02) << "the target byte of the attached head receiver";
        asked.push_back(q[4]);
    }
    // Each device needs four equal replies, and four devices asked in turn make 16 queries. None
    // is known before the fourth round, so none is skipped.
    EXPECT_EQ(asked, (std::vector<int>{1, 33, 34, 35, 1, 33, 34, 35, 1, 33, 34, 35, 1, 33, 34, 35}));
    const auto notices = events.notices();
    // One notice for each reply, whether or not that reply settled a version.
    EXPECT_EQ(notices.size(), 16u);
    for (const auto& n : notices) EXPECT_EQ(n.code, 7);
    EXPECT_EQ(read(fx, 0), (Read{2, 1, 5}));
    EXPECT_EQ(read(fx, 1), (Read{2, 9, 1}));
    EXPECT_EQ(read(fx, 2), (Read{2, 8, 3}));
    EXPECT_EQ(read(fx, 3), (Read{2, 2, 0}));
}

TEST(VersionQuery, TheCycleSkipsDevicesAlreadyKnown) {
    FakeContext fx;
    proKit(fx);
    // Replies that came without a query are taken all the same.
    for (int i = 0; i < 4; ++i) {
        // Four equal replies each make the head and the base known before any query is written.
        dispatch(fx, proReply(1, 2, 1, 5));
        dispatch(fx, proReply(33, 2, 2, 0));
    }
    KitPump kit(fx, {}, kKey, proFrame());
    // Asking about device 2 does not steer the cycle: the first query goes to the left controller,
    // 34. Two open devices times four replies make the eight queries.
    read(fx, 2);
    ASSERT_TRUE(kit.pumpUntil([&] { return !needUpdateMasks(fx).empty(); }));
    std::vector<int> asked;
    for (const Bytes& q : versionQueries(*fx.usb)) asked.push_back(q[4]);
    EXPECT_EQ(asked, (std::vector<int>{34, 35, 34, 35, 34, 35, 34, 35}));
}

// The watchdog has no timer of its own: the age of the last query is looked at when a tracking
// frame comes in, and it has to be more than 500 ms.
TEST(VersionQuery, WatchdogRepeatsAnUnansweredQueryAfter501MsWhileFramesArrive) {
    FakeClock clock;
    FakeContext fx(&clock);
    dispatch(fx, firstGenFrame());
    read(fx, 0);
    ASSERT_TRUE(queriesSent(fx, 1));

    clock.advanceMs(600);
    EXPECT_TRUE(queriesSent(fx, 1)) << "no frames, no repeat";
    // Back from 600 to 500 ms, to try the limit itself: a frame at 500 ms repeats nothing, while
    // one at 501 ms does.
    clock.advanceMs(-100);
    dispatch(fx, firstGenFrame());  // 500 ms after the query
    EXPECT_TRUE(queriesSent(fx, 1));
    clock.advanceMs(1);
    // Handed in at 501 ms, when a tracking frame would already cause a repeat, so it is their kind
    // and not their time that leaves the count at 1.
    for (const Bytes& reply : {Bytes{0xAC, 0x12}, Bytes{0xC1}, Bytes{0xC3}}) dispatch(fx, reply);
    EXPECT_TRUE(queriesSent(fx, 1)) << "replies and notices leave the watchdog out";
    dispatch(fx, firstGenFrame());
    EXPECT_TRUE(queriesSent(fx, 2));
    // The clock has not moved since the repeat, so the new query is 0 ms old.
    dispatch(fx, firstGenFrame());
    EXPECT_TRUE(queriesSent(fx, 2)) << "the repeat is timed afresh";
}

TEST(VersionQuery, TwentyQueriesEndAProcessThatNeverCompletes) {
    LogCapture logs;
    FakeClock clock;
    FakeContext fx(&clock);
    dispatch(fx, firstGenFrame());
    read(fx, 0);
    // Each round finds one query more, lets 501 ms pass and sends a frame that asks for the next.
    // In the twentieth round that frame asks for number 21, which is refused and ends the process.
    for (size_t sent = 1; sent <= 20; ++sent) {
        ASSERT_TRUE(queriesSent(fx, sent));
        clock.advanceMs(501);
        dispatch(fx, firstGenFrame());
    }
    EXPECT_TRUE(queriesSent(fx, 20));
    EXPECT_TRUE(logs.contains("m_GettingDevVersion: true, m_LibUsbHardWare: true, m_GetVersionCount: 21"));
    // Had the process still been open, this overdue frame would have caused another repeat.
    clock.advanceMs(501);
    dispatch(fx, firstGenFrame());
    EXPECT_TRUE(queriesSent(fx, 20)) << "the process is over";

    read(fx, 0);
    EXPECT_EQ(logs.count("API Start To Get Device Version"), 2) << "the next GetDevVersion starts afresh";
    // The count covers the whole test: twenty queries of the ended process and the first of the
    // new one.
    EXPECT_TRUE(queriesSent(fx, 21));
}

// The process starts but cannot write a query while the head type is unknown. It is not dropped:
// the watchdog tries again later, and the query goes out once a head is there.
TEST(VersionQuery, ProQueryWaitsForAHeadOfTheProduct) {
    LogCapture logs;
    FakeClock clock;
    FakeContext fx(&clock);
    dispatch(fx, proFrame());  // the product, but no head frame decoded yet
    read(fx, 0);
    ASSERT_TRUE(waitFor([&] {
        return logs.contains("vx1Pro,but m_keloDeviceInfo->m_Vx1proType == EVX1ProHeadType::eUnKnownHeadType");
    }));
    // Nothing may have been written, so this mainly waits for the thread that gave up to end.
    ASSERT_TRUE(queriesSent(fx, 0));
    dispatch(fx, proFrame());
    EXPECT_TRUE(queriesSent(fx, 0)) << "the given-up query is timed like a sent one";
    fx.context->trackingState().SetHeadType(eVx1ProHead);
    // The head alone sends nothing; the given-up attempt must also be more than 500 ms old when
    // the next frame arrives.
    clock.advanceMs(501);
    dispatch(fx, proFrame());
    EXPECT_TRUE(queriesSent(fx, 1));
}

// Replies that fit no device, no product or the wrong product may raise their notice and a log
// line, but must not touch the version cache or report a result.
TEST(VersionQuery, RepliesThatFindNoUse) {
    enum Product { kNone, kFirstGen, kPro };
    struct Case {
        const char* what;
        Product product;
        Bytes reply;
        std::vector<int> notices;
        const char* logged;
    };
    const Bytes firstGen = enciphered(firstGenReplyPlain(kReleaseTriples), kKey);
    const Case cases[] = {
        {"Pro reply for no device", kPro, proReply(7, 2, 2, 0), {7}, "Query Result for: "},
        {"Pro reply without a product", kNone, proReply(1, 2, 2, 0), {7}, "m_LibUsbHardWare is empty!"},
        {"Pro reply to a first-generation kit", kFirstGen, proReply(1, 2, 2, 0), {7}, "Query Result for: Head"},
        {"first-generation reply without a product", kNone, firstGen, {}, nullptr},
        {"first-generation reply to a Pro kit", kPro, firstGen, {}, nullptr},
    };
    for (const Case& c : cases) {
        LogCapture logs;
        FakeContext fx;
        // The key is set in every case, so a first-generation reply is passed over for want of the
        // right product and not for want of a key.
        useFrameKey(fx);
        DeviceEventLog events;
        fx.context->SetDeviceEventListener(&events);
        if (c.product == kFirstGen) dispatch(fx, firstGenFrame());
        if (c.product == kPro) proKit(fx);
        dispatch(fx, c.reply);
        std::vector<int> codes;
        for (const auto& n : events.notices()) codes.push_back(n.code);
        EXPECT_EQ(codes, c.notices) << c.what;
        EXPECT_TRUE(events.infos().empty()) << c.what;
        EXPECT_TRUE(needUpdateMasks(fx).empty()) << c.what;
        // A null text means that the case makes no claim about the log.
        if (c.logged) {
            EXPECT_TRUE(logEndsWith(logs, c.logged)) << c.what;
        }
        // Comes last because the read starts a query of its own. The zeros show that the reply
        // left nothing in the cache; without a product this is not checked.
        if (c.product != kNone) {
            EXPECT_EQ(read(fx, 0), (Read{0, 0, 0})) << c.what;
        }
    }
}

TEST(VersionQuery, AFloodOfRepliesIsTakenInTurnAndWarnsAFewTimesOnly) {
    LogCapture logs;
    FakeClock clock;  // the flood arrives within one second, however slow the machine
    FakeContext fx(&clock);
    proKit(fx);
    // Only the left controller answers, so the cache never becomes complete, however many replies
    // arrive.
    for (int i = 0; i < 2000; ++i) dispatch(fx, proReply(34, 2, 9, 1));
    // No process runs: each reply's request for the next query is refused.
    const int refusals = logs.count("m_GettingDevVersion: false, m_LibUsbHardWare: true, m_GetVersionCount: 0");
    // At least one refusal must be logged, but at most five of the 2000. The fake clock stands
    // still, so a slow machine cannot spread the flood over more time and let more lines through.
    EXPECT_GE(refusals, 1);
    EXPECT_LE(refusals, 5);
    EXPECT_EQ(fx.context->runningVersionQueries(), 0);
    EXPECT_TRUE(versionQueries(*fx.usb).empty());
    // Read only after the query checks, as this call starts a process for the three devices still
    // unknown.
    EXPECT_EQ(read(fx, 1), (Read{2, 9, 1}));
}

// No version was asked for, so no process is running. A single first-generation reply fills all
// four slots, and the device info and the mask go out just as they do after a query.
TEST(VersionQuery, AReplyWithoutAQueryThatCompletesTheCacheIsReported) {
    FakeContext fx;
    useFrameKey(fx);
    DeviceEventLog events;
    fx.context->SetDeviceEventListener(&events);
    dispatch(fx, firstGenFrame());
    dispatch(fx, enciphered(firstGenReplyPlain(kReleaseTriples), kKey));
    EXPECT_EQ(events.infos(), (std::vector<DeviceEventLog::Info>{{0xF, true}}));
    EXPECT_EQ(needUpdateMasks(fx), std::vector<uint32_t>{0xF});
}
