// The system's clocks: the system time as a FILETIME, the performance
// counter, and GetTickCount64 for the milliseconds since boot.
#include "platform/clock.h"

#include <windows.h>

namespace kelo::platform {
namespace {
// FILETIME counts 100-ns units since 1601-01-01; the core's ticks count from 1970.
constexpr int64_t kTicksFrom1601To1970 = 116444736000000000;

int64_t counterFrequency() {
    LARGE_INTEGER frequency{};
    ::QueryPerformanceFrequency(&frequency);
    return frequency.QuadPart;
}
}  // namespace

int64_t SystemClock::ticks() const {
    FILETIME now{};
    ::GetSystemTimePreciseAsFileTime(&now);
    const int64_t since1601 = int64_t((uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime);
    return since1601 - kTicksFrom1601To1970;
}

int64_t SystemClock::steadyNs() const {
    static const int64_t frequency = counterFrequency();
    LARGE_INTEGER count{};
    ::QueryPerformanceCounter(&count);
    // Whole seconds and the rest apart, so that the product never overflows.
    const int64_t seconds = count.QuadPart / frequency;
    const int64_t rest = count.QuadPart % frequency;
    return seconds * 1000000000 + rest * 1000000000 / frequency;
}

int64_t IClock::bootMs() const { return int64_t(::GetTickCount64()); }

}  // namespace kelo::platform
