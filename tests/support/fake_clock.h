#pragma once
// A clock tests move by hand; sleeping on it advances it instead of waiting.
#include <atomic>
#include <chrono>
#include <thread>
#include <cstdint>

#include "platform/clock.h"

namespace kelo::test {

class FakeClock final : public platform::IClock {
public:
    int64_t ticks() const override { return m_StartTicks + m_Ns.load() / 100; }
    int64_t steadyNs() const override { return m_Ns.load(); }
    int64_t steadyMs() const override { return m_Ns.load() / 1000000; }
    void sleepFor(int64_t ms) const override {
        if (ms > 0) m_Ns.fetch_add(ms * 1000000);
        m_Sleeps.fetch_add(1);
        // A loop that only sleeps on this clock must not starve the others.
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    void advanceMs(int64_t ms) { m_Ns.fetch_add(ms * 1000000); }
    void advanceNs(int64_t ns) { m_Ns.fetch_add(ns); }
    int sleeps() const { return m_Sleeps.load(); }

private:
    // A plausible wall-clock start (2026) so tick arithmetic never goes negative.
    int64_t m_StartTicks = 17670000000000000LL;
    mutable std::atomic<int64_t> m_Ns{1000000000};
    mutable std::atomic<int> m_Sleeps{0};
};

}  // namespace kelo::test
