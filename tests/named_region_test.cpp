// Named regions between processes: a second process seeing the bytes, the
// lock keeping processes apart, a holder that died in it, bounded waits,
// pulses across processes, and the command gate. Every other process is a
// child process of the test that has the region open while the test does
// (on Windows a region lives only while some process has it open). The
// Linux files themselves: named_region_files_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/memory_shared.h"
#include "platform/named_region.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/region_counter.h"
#include "support/region_holder.h"

namespace kelo {
namespace {

using test::ChildLink;
using test::ChildProcess;

const std::string kTestRegion = "{0A1B2C3D-TEST-4E5F}";
// How long a test waits for a child's word before it counts as lost.
constexpr int64_t kChildWaitMs = 20000;

TEST(NamedRegion, NamesThatAreNotPlainFileNamesAreRefused) {
    for (const char* name : {"", "a/b", "..", "x..y", "../escape"}) {
        auto region = MemoryShared::create(name);
        EXPECT_FALSE(region->mapped()) << name;
        bool ran = false;
        EXPECT_FALSE(region->withLocked([&](uint8_t*, size_t) { ran = true; })) << name;
        EXPECT_FALSE(ran);
        EXPECT_FALSE(region->waitForPulse(1));
        region->pulse();           // harmless
        region->PassCommandGate();  // skipped
    }
    EXPECT_TRUE(platform::isValidRegionName("{797F5EDB-EA7C-4B90-A7B6-15CB7F7C4EC1}"));
}

KELO_CHILD_BODY(readParentWriteChild) {
    auto own = MemoryShared::create(kTestRegion);
    bool same = false;
    own->withLocked([&](uint8_t* data, size_t) {
        same = std::memcmp(data + 100, "parent", 6) == 0;
        std::memcpy(data + 200, "child", 5);
    });
    return same ? 0 : 1;
}

TEST(NamedRegion, SecondProcessSeesTheBytes) {
    auto region = MemoryShared::create(kTestRegion);
    ASSERT_TRUE(region->withLocked([](uint8_t* data, size_t) { std::memcpy(data + 100, "parent", 6); }));
    EXPECT_EQ(ChildProcess(readParentWriteChild).wait(), 0);
    bool seen = false;
    region->withLocked([&](uint8_t* data, size_t) { seen = std::memcmp(data + 200, "child", 5) == 0; });
    EXPECT_TRUE(seen);
}

KELO_CHILD_BODY(dieHoldingTheLock) {
    MemoryShared::create(kTestRegion)->withLocked([](uint8_t* data, size_t) {
        data[0] = 0x5A;
        std::_Exit(7);  // dies holding the mutex
    });
    return 1;
}

KELO_CHILD_BODY(lockOnce) { return MemoryShared::create(kTestRegion)->withLocked([](uint8_t*, size_t) {}) ? 0 : 1; }

TEST(NamedRegion, ProcessDyingInsideTheLockLeavesItToTheOthers) {
    test::LogCapture logs;
    auto region = MemoryShared::create(kTestRegion);
    ASSERT_TRUE(region->mapped());
    EXPECT_EQ(ChildProcess(dieHoldingTheLock).wait(), 7);
    uint8_t first = 0;
    EXPECT_TRUE(region->withLocked([&](uint8_t* data, size_t) { first = data[0]; }));
    EXPECT_EQ(first, 0x5A) << "what the dead holder wrote stays";
    EXPECT_EQ(logs.count("named region " + kTestRegion + ": a process died holding its mutex; recovered"), 1);
    // The mutex is healthy again for everybody after the recovery.
    EXPECT_EQ(ChildProcess(lockOnce).wait(), 0);
    EXPECT_TRUE(region->withLocked([](uint8_t*, size_t) {}));
    EXPECT_EQ(logs.count("recovered"), 1);
}

TEST(NamedRegion, BoundedLockGivesUpOnlyOnAHolderThatIsAlive) {
    kelo::test::RegionHolder holder(kTestRegion);  // forked before any thread
    kelo::test::LogCapture logs;
    auto region = MemoryShared::create(kTestRegion);
    auto dieHoldingIt = [] { return ChildProcess(dieHoldingTheLock).wait() == 7; };
    using platform::RegionLock;
    struct Case {
        const char* what;
        std::function<bool()> before;
        std::shared_ptr<MemoryShared> region;
        RegionLock want;
    } cases[] = {
        {"free", [] { return true; }, region, RegionLock::Held},
        {"held by another process", [&] { return holder.hold(); }, region, RegionLock::Busy},
        {"let go again", [&] { return holder.release(); }, region, RegionLock::Held},
        {"its holder died inside", dieHoldingIt, region, RegionLock::Held},
        {"not usable", [] { return true; }, MemoryShared::create("a/b"), RegionLock::Unavailable},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(c.before()) << c.what;
        bool ran = false;
        EXPECT_EQ(c.region->withLockedWithin(5, [&](uint8_t*, size_t) { ran = true; }), c.want) << c.what;
        EXPECT_EQ(ran, c.want == RegionLock::Held) << c.what;
    }
    EXPECT_EQ(logs.count("named region " + kTestRegion + ": a process died holding its mutex; recovered"), 1);
    EXPECT_TRUE(region->withLocked([](uint8_t*, size_t) {})) << "the mutex is healthy after all of it";
}

constexpr int kIncrements = 300;

KELO_CHILD_BODY(incrementUnderTheLock) {
    auto region = MemoryShared::create(kTestRegion);
    if (!region->mapped()) return 10;
    for (int k = 0; k < kIncrements; ++k)
        region->withLocked([](uint8_t* data, size_t) { test::addToRegionCountSlowly(data); });
    return 0;
}

TEST(NamedRegion, TheLockKeepsProcessesApart) {
    constexpr int kProcesses = 3;
    auto region = MemoryShared::create(kTestRegion);
    ASSERT_TRUE(region->mapped());
    {
        std::vector<std::unique_ptr<ChildProcess>> children;
        for (int i = 0; i < kProcesses; ++i) children.push_back(std::make_unique<ChildProcess>(incrementUnderTheLock));
        for (auto& child : children) EXPECT_EQ(child->wait(), 0);
    }
    uint32_t value = 0;
    ASSERT_TRUE(region->withLocked([&](uint8_t* data, size_t) { value = test::regionCount(data); }));
    EXPECT_EQ(value, uint32_t(kProcesses * kIncrements));
}

KELO_CHILD_BODY(pulseOnce) {
    MemoryShared::create(kTestRegion)->pulse();
    return 0;
}

KELO_CHILD_BODY(waitForAPulse) { return MemoryShared::create(kTestRegion)->waitForPulse(10000) ? 0 : 1; }

TEST(NamedRegion, PulseWakesAWaiterInAnotherProcess) {
    auto region = MemoryShared::create(kTestRegion);
    EXPECT_FALSE(region->waitForPulse(50));

    const uint32_t before = region->pulseSequence();
    ChildProcess pulser(pulseOnce);
    EXPECT_TRUE(region->waitForPulseAfter(before, 10000));
    EXPECT_EQ(pulser.wait(), 0);

    // A child already asleep on the event is woken by a pulse from here.
    ChildProcess waiter(waitForAPulse);
    bool done = false;
    for (int i = 0; i < 1000 && !done; ++i) {
        region->pulse();
        platform::sleepMs(10);
        done = waiter.ended();
    }
    ASSERT_TRUE(done);
    EXPECT_EQ(waiter.wait(), 0);
}

class FakeClock : public platform::IClock {
public:
    explicit FakeClock(int64_t ms) : m_NowMs(ms) {}
    int64_t ticks() const override { return m_NowMs * platform::kTicksPerMs; }
    int64_t steadyNs() const override { return m_NowMs * 1000000; }
    int64_t steadyMs() const override { return m_NowMs; }
    void sleepFor(int64_t ms) const override {
        m_Slept.push_back(ms);
        m_NowMs += ms;
    }
    void set(int64_t ms) { m_NowMs = ms; }
    mutable int64_t m_NowMs;
    mutable std::vector<int64_t> m_Slept;
};

uint64_t gateTime(MemoryShared& gate) {
    uint64_t value = 0;
    gate.withLocked([&](uint8_t* data, size_t) {
        for (int i = 7; i >= 0; --i) value = value << 8 | data[i];
    });
    return value;
}

TEST(CommandGate, SpacesCallersAndRecordsTheEntryTime) {
    FakeClock clock(1'700'000'000'000);
    auto gate = MemoryShared::create(kCommandGateRegionName, clock);
    gate->PassCommandGate();  // fresh region: no wait
    EXPECT_TRUE(clock.m_Slept.empty());
    EXPECT_EQ(gateTime(*gate), 1'700'000'000'000u);

    clock.set(1'700'000'000'025);
    gate->PassCommandGate();
    EXPECT_EQ(clock.m_Slept, std::vector<int64_t>{35});
    EXPECT_EQ(gateTime(*gate), 1'700'000'000'025u);  // entry, not the time after the sleep

    clock.set(1'700'000'000'085);  // exactly 60 ms later: no wait
    gate->PassCommandGate();
    EXPECT_EQ(clock.m_Slept.size(), 1u);

    // An entry from the future (clock set back) holds up for one spacing only.
    clock.set(1'600'000'000'000);
    gate->PassCommandGate();
    EXPECT_EQ(clock.m_Slept.back(), 60);
    EXPECT_EQ(gateTime(*gate), 1'600'000'000'000u);
}

constexpr char kAttached = 'a';
constexpr char kGo = 'g';

// Reports when it entered and left the gate, as system-clock ms.
KELO_CHILD_BODY(passTheGateWhenTold) {
    auto gate = MemoryShared::create(kCommandGateRegionName);
    test.sendByte(kAttached);
    if (test.receiveByte(kChildWaitMs) != kGo) return 1;
    const auto& clock = platform::SystemClock::instance();
    int64_t times[2];
    times[0] = clock.ticks() / platform::kTicksPerMs;  // no later than the gate's own entry time
    gate->PassCommandGate();
    times[1] = clock.ticks() / platform::kTicksPerMs;
    return test.send(times, sizeof times) ? 0 : 1;
}

TEST(CommandGate, TwoProcessesLeaveAboutSixtyMillisecondsApart) {
    std::vector<std::unique_ptr<ChildProcess>> children;
    for (int i = 0; i < 2; ++i) children.push_back(std::make_unique<ChildProcess>(passTheGateWhenTold));
    for (auto& child : children) {
        ASSERT_TRUE(child->started());
        ASSERT_EQ(child->link().receiveByte(kChildWaitMs), kAttached);
    }
    for (auto& child : children) child->link().sendByte(kGo);
    int64_t t[2][2] = {};
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(children[size_t(i)]->link().receive(t[i], sizeof t[i], kChildWaitMs));
    for (auto& child : children) EXPECT_EQ(child->wait(), 0);
    // The second through the gate left no earlier than 60 ms after the first
    // one's entry, so the last leave is that far after the earliest entry (a
    // millisecond of rounding aside), however the two were scheduled.
    const int64_t span = std::max(t[0][1], t[1][1]) - std::min(t[0][0], t[1][0]);
    EXPECT_GE(span, 59);
    EXPECT_LE(span, 1000);
}

}  // namespace
}  // namespace kelo
