// Region pulses a thread raises while a DeferredPulses is open on it wait for
// the scope to close: each is still made once, none is lost when the step
// throws, other threads and code outside a scope pulse at once.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <thread>

#include "platform/memory_shared.h"

namespace kelo {
namespace {

constexpr const char* kRegion = "deferred-pulses-test";

TEST(DeferredPulses, HeldUntilTheOuterScopeClosesThenEachMadeOnce) {
    auto region = MemoryShared::create(kRegion);
    ASSERT_TRUE(region->mapped());
    const uint32_t start = region->pulseSequence();
    {
        DeferredPulses outer;
        region->pulse();
        {
            DeferredPulses inner;
            region->pulse();
        }
        EXPECT_EQ(region->pulseSequence(), start) << "an inner scope holds nothing of its own";
        region->pulse();
        EXPECT_EQ(region->pulseSequence(), start);
    }
    EXPECT_EQ(region->pulseSequence(), start + 3);
    region->pulse();
    EXPECT_EQ(region->pulseSequence(), start + 4) << "outside a scope at once";
}

TEST(DeferredPulses, AStepThatThrowsStillPulsesAndAWaiterWakes) {
    auto region = MemoryShared::create(kRegion);
    ASSERT_TRUE(region->mapped());
    const uint32_t start = region->pulseSequence();
    bool woke = false;
    std::thread waiter([&] { woke = region->waitForPulseAfter(start, 10000); });
    try {
        DeferredPulses pulses;
        region->pulse();
        throw std::runtime_error("step failed");
    } catch (const std::runtime_error&) {
    }
    waiter.join();
    EXPECT_TRUE(woke);
    EXPECT_EQ(region->pulseSequence(), start + 1);
}

TEST(DeferredPulses, AnotherThreadsPulseIsNotHeld) {
    auto region = MemoryShared::create(kRegion);
    ASSERT_TRUE(region->mapped());
    const uint32_t start = region->pulseSequence();
    DeferredPulses pulses;
    std::thread([&] { region->pulse(); }).join();
    EXPECT_EQ(region->pulseSequence(), start + 1);
}

TEST(DeferredPulses, NoPulseIsLostBeyondWhatAScopeHolds) {
    auto region = MemoryShared::create(kRegion);
    ASSERT_TRUE(region->mapped());
    const uint32_t start = region->pulseSequence();
    constexpr uint32_t kPulses = 20;
    {
        DeferredPulses pulses;
        for (uint32_t i = 0; i < kPulses; ++i) region->pulse();
    }
    EXPECT_EQ(region->pulseSequence(), start + kPulses);
}

// A step that lets its region go (a close under the dispatch lock) must not
// leave the scope a dangling pulse: it is made as the region goes.
TEST(DeferredPulses, ARegionLetGoInsideTheScopeIsPulsedAsItGoes) {
    auto peer = MemoryShared::create(kRegion);
    ASSERT_TRUE(peer->mapped());
    const uint32_t start = peer->pulseSequence();
    {
        DeferredPulses pulses;
        auto region = MemoryShared::create(kRegion);
        auto other = MemoryShared::create(kRegion);
        region->pulse();
        other->pulse();
        region.reset();
        EXPECT_EQ(peer->pulseSequence(), start + 1) << "the region's own pulse, made as it went";
    }
    EXPECT_EQ(peer->pulseSequence(), start + 2) << "the other's at the scope's end";
}

}  // namespace
}  // namespace kelo
