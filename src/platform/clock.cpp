#include "platform/clock.h"
#include "base/process_lifetime.h"

#include <chrono>
#include <thread>
#include <time.h>

namespace kelo::platform {
namespace {
int64_t readNs(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
// Captured at load so steadyMs counts from process start like clock() would.
const int64_t gProcessStartNs = readNs(CLOCK_MONOTONIC);
}  // namespace

int64_t SystemClock::ticks() const { return readNs(CLOCK_REALTIME) / 100; }
int64_t SystemClock::steadyNs() const { return readNs(CLOCK_MONOTONIC); }
int64_t SystemClock::steadyMs() const { return (readNs(CLOCK_MONOTONIC) - gProcessStartNs) / 1000000; }

int64_t IClock::bootMs() const { return readNs(CLOCK_BOOTTIME) / 1000000; }

const IClock& SystemClock::instance() {
    return processLifetime<const SystemClock>([] { return new SystemClock(); });
}

void sleepMs(int64_t ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace kelo::platform
