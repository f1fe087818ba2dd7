#pragma once
#include <cstdint>

namespace kelo::platform {

// The running process's id, as the system's tools show it.
int64_t processId();

// Has fn run when the process ends through exit() or, where the C runtime
// has it, quick_exit() (not by a signal or _exit).
void atProcessEnd(void (*fn)());

}  // namespace kelo::platform
