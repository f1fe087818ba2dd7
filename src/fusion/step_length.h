#pragma once
// The filters' step length dt, shared by the Air head fusion and the
// controller filters: they assume one step every dt and never measure time.
#include <atomic>

namespace kelo::fusion {

class StepLength {
public:
    // Before the first setStepLength.
    static constexpr double kStartupSeconds = 0.0166666666666;
    static constexpr double kRunningSeconds = 1.0 / 120.0;

    void setStepLength() { m_Seconds.store(kRunningSeconds, std::memory_order_relaxed); }
    double seconds() const { return m_Seconds.load(std::memory_order_relaxed); }
    // Back to the start-up value (tests).
    void reset() { m_Seconds.store(kStartupSeconds, std::memory_order_relaxed); }

private:
    std::atomic<double> m_Seconds{kStartupSeconds};
};

}  // namespace kelo::fusion
