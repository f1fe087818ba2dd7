/*
 * Gives the uptime from the 64-bit tick count, which does not wrap after 49.7 days.
 */
#include "support/boot_time.h"

#include <windows.h>

namespace kelo::test {

int64_t millisecondsSinceBoot() { return int64_t(::GetTickCount64()); }

}  // namespace kelo::test
