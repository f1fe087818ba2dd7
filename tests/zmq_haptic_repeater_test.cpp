// The repeater against a recording command path and a hand-moved clock:
// each pass sleeps on the clock, so 4 ms passes and the 31 ms expiry are
// exact and the stream can be counted pulse by pulse.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "publish/haptic_repeater.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/zmq_fixture.h"

namespace kelo::test {
namespace {

struct RepeaterRig {
    LogCapture logs;
    FakeClock clock;
    RecordingCommands commands;
    HapticRepeater repeater{commands, clock};

    size_t pulsesTo(int device, int intensity) const {
        size_t n = 0;
        for (const auto& p : commands.pulses()) n += p.device == device && p.intensity == intensity;
        return n;
    }
    size_t nonZeroPulsesTo(int device) const {
        size_t n = 0;
        for (const auto& p : commands.pulses()) n += p.device == device && p.intensity != 0;
        return n;
    }
};

}  // namespace

TEST(HapticRepeater, OneRequestGivesSevenOrEightPulsesThenTheTwoLines) {
    for (int64_t offsetMs : {0, 1, 2, 3}) {  // where the request falls between two passes
        RepeaterRig rig;
        rig.repeater.pass();
        rig.clock.advanceMs(offsetMs);
        const int64_t requestMs = rig.clock.steadyMs();
        rig.repeater.request(0x40, 0);
        // Every pass that lands within 31 ms of the request.
        while (rig.clock.steadyMs() + kHapticPassMs - requestMs < 31) rig.repeater.pass();
        const size_t left = rig.pulsesTo(1, 0x40);
        EXPECT_GE(left, 7u) << "offset " << offsetMs;
        EXPECT_LE(left, 8u) << "offset " << offsetMs;
        EXPECT_EQ(rig.nonZeroPulsesTo(2), 0u) << "none to the right";
        EXPECT_EQ(rig.logs.count("triggerHapticPulse left: 64, right: 0 shaked"), 1);
        EXPECT_EQ(rig.logs.count("continue unshake"), 0) << "still within 31 ms";

        rig.repeater.pass();  // the first pass after 31 ms ends the stream
        EXPECT_EQ(rig.pulsesTo(1, 0x40), left) << "no pulse after the expiry";
        EXPECT_EQ(rig.logs.count("triggerHapticPulse left: 0, right: 0 continue unshake duration count:"), 1);
        EXPECT_EQ(rig.logs.count("unshaked"), 0);
        rig.repeater.pass();
        EXPECT_EQ(rig.logs.count("triggerHapticPulse left: 0, right: 0 unshaked"), 1);
        for (int i = 0; i < 10; ++i) rig.repeater.pass();
        EXPECT_EQ(rig.logs.count("unshake"), 2) << "quiet once the stream is over";
    }
}

TEST(HapticRepeater, RequestsEvery10MsKeepOneUninterruptedStream) {
    RepeaterRig rig;
    const int64_t startMs = rig.clock.steadyMs();
    int64_t nextRequestMs = startMs;
    int passes = 0;
    while (rig.clock.steadyMs() - startMs < 1000) {
        if (rig.clock.steadyMs() >= nextRequestMs) {
            rig.repeater.request(0x20, 0x30);
            nextRequestMs += 10;
        }
        rig.repeater.pass();
        ++passes;
    }
    EXPECT_EQ(rig.pulsesTo(1, 0x20), size_t(passes)) << "a pulse in every pass";
    EXPECT_EQ(rig.pulsesTo(2, 0x30), size_t(passes));
    EXPECT_GE(passes, 249);
    EXPECT_EQ(rig.logs.count("triggerHapticPulse left: 32, right: 48 shaked"), 1);
    EXPECT_EQ(rig.logs.count("unshake"), 0);
    EXPECT_EQ(rig.repeater.requestCount(), 100u);
}

TEST(HapticRepeater, EveryTwoHundredthRequestIsLogged) {
    RepeaterRig rig;
    for (int i = 0; i < 399; ++i) rig.repeater.request(0x0A, 0xF0);
    EXPECT_EQ(rig.logs.count("triggerHapticPulse: 0a, f0"), 1);
    rig.repeater.request(0x0A, 0xF0);
    EXPECT_EQ(rig.logs.count("triggerHapticPulse: 0a, f0"), 2);
}

// A slow command path (the device context's pulses take a millisecond each)
// shortens the sleep so that a pass still takes about 4 ms.
TEST(HapticRepeater, TimeSpentPulsingComesOffTheNextSleep) {
    struct SlowCommands final : IDeviceCommands {
        explicit SlowCommands(FakeClock& c) : clock(c) {}
        void triggerHapticPulse(int, int) override { clock.advanceNs(1300000); }
        void triggerHapticPulseM1(int, float, float, float) override {}
        FakeClock& clock;
    };
    LogCapture logs;
    FakeClock clock;
    SlowCommands slow(clock);
    HapticRepeater repeater(slow, clock);
    repeater.request(1, 1);
    repeater.pass();                    // sleeps 4, pulses for 2.6 ms
    const int64_t before = clock.steadyNs();
    repeater.pass();                    // sleeps 4 - 2 = 2 ms, pulses for 2.6 ms
    EXPECT_EQ(clock.steadyNs() - before, 2000000 + 2600000);
}

// After a stop and a start the next repeater thread may already wait while
// the last one ends its pass (the context's room serialises passes, not
// waits): the waiting thread looks at what the pass writes, here the owed
// "unshaked" line. ThreadSanitizer reports the two threads' accesses unless
// they are sound.
TEST(HapticRepeater, TheNextThreadWaitsWhileTheLastOneEndsItsPass) {
    RepeaterRig rig;
    rig.repeater.request(0x40, 0x40);
    rig.repeater.pass();      // the stream starts
    rig.clock.advanceMs(40);
    rig.repeater.pass();      // expired; the line that ends the stream is owed
    std::atomic<bool> stop{false};
    std::atomic<int> waits{0};
    std::thread next([&] {
        while (!stop.load()) {
            rig.repeater.waitForWork([&] { return stop.load(); });
            waits.fetch_add(1, std::memory_order_relaxed);
        }
    });
    // Returns at once while the line is owed: the next thread goes round.
    while (waits.load(std::memory_order_relaxed) < 3) std::this_thread::yield();
    rig.repeater.pass();      // the last thread's pass writes the line
    // The next thread sees it and goes to sleep (only a pause, no bound:
    // without it the stop may come first).
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop = true;
    rig.repeater.interrupt();
    next.join();
    EXPECT_EQ(rig.logs.count("triggerHapticPulse left: 0, right: 0 unshaked"), 1);
}

}  // namespace kelo::test
