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
    // Whether this clock's time passes by itself, as the system's does: a
    // wait that another thread may end early can then wait for the time on
    // its own. A test clock moves only when told or slept on.
    virtual bool passesByItself() const { return false; }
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
    bool passesByItself() const override { return true; }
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
