#pragma once
#include <cstdint>

namespace kelo::platform {

void sleepMs(int64_t ms);

// The three time bases the core uses. Tests substitute their own.
class IClock {
public:
    virtual ~IClock() = default;
    // System clock in 100-ns units since 1970-01-01.
    virtual int64_t ticks() const = 0;
    // Monotonic nanoseconds (the "performance counter", frequency 1e9).
    virtual int64_t steadyNs() const = 0;
    // Monotonic milliseconds since process start; stands in for clock() and
    // GetTickCount in every time window (holds, double presses).
    virtual int64_t steadyMs() const = 0;
    // The steadyMs of the moment steadyNs returned ns, so that one reading
    // serves both time bases. This default reads the clock again.
    virtual int64_t steadyMsAt(int64_t ns) const {
        static_cast<void>(ns);
        return steadyMs();
    }
    // Waits on this clock's time line; a test clock may advance instead.
    virtual void sleepFor(int64_t ms) const { sleepMs(ms); }
    // Milliseconds since the machine started, suspended time included
    // (GetTickCount's count): the same in every process, for names that two
    // processes must not share.
    virtual int64_t bootMs() const;
};

class SystemClock final : public IClock {
public:
    int64_t ticks() const override;
    int64_t steadyNs() const override;
    int64_t steadyMs() const override;
    int64_t steadyMsAt(int64_t ns) const override;
    // Process-wide instance (stateless, never destroyed).
    static const IClock& instance();
};

// The process-wide clock's steadyMs as a plain function, for parts that take
// the time from a callable (the inertial sample hold below this layer).
inline int64_t systemSteadyMs() { return SystemClock::instance().steadyMs(); }

constexpr int64_t kTicksPerMs = 10000;
constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kPerformanceFrequency = 1000000000;

}  // namespace kelo::platform
