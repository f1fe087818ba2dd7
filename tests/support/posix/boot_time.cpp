/*
 * Reads CLOCK_BOOTTIME, which also counts time spent suspended, in whole milliseconds, rounded
 * down.
 */
#include "support/boot_time.h"

#include <time.h>

namespace kelo::test {

int64_t millisecondsSinceBoot() {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace kelo::test
