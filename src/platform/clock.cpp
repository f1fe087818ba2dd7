#include "platform/clock.h"
#include "base/process_lifetime.h"

#include <chrono>
#include <thread>

namespace kelo::platform {
namespace {
// Captured at load so steadyMs counts from process start like clock() would.
const int64_t gProcessStartNs = SystemClock().steadyNs();
}  // namespace

int64_t SystemClock::steadyMs() const { return steadyMsAt(steadyNs()); }

int64_t SystemClock::steadyMsAt(int64_t ns) const { return (ns - gProcessStartNs) / 1000000; }

const IClock& SystemClock::instance() {
    return processLifetime<const SystemClock>([] { return new SystemClock(); });
}

void sleepMs(int64_t ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace kelo::platform
