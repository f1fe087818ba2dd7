// The system's clocks: CLOCK_REALTIME, CLOCK_MONOTONIC and CLOCK_BOOTTIME.
#include "platform/clock.h"

#include <time.h>

namespace kelo::platform {
namespace {
int64_t readNs(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
}  // namespace

// Counts 100 ns units since 1970: one second is 10000000 ticks, and setting the system time shifts
// them.
int64_t SystemClock::ticks() const { return readNs(CLOCK_REALTIME) / 100; }
int64_t SystemClock::steadyNs() const { return readNs(CLOCK_MONOTONIC); }

// Unlike steadyNs, this goes on counting while the system is suspended.
int64_t IClock::bootMs() const { return readNs(CLOCK_BOOTTIME) / 1000000; }

}  // namespace kelo::platform
