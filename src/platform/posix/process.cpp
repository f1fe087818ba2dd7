/*
 * Gives the process id and registers handlers for both exit and quick_exit.
 */
#include "platform/process.h"

#include <unistd.h>

#include <cstdlib>

namespace kelo::platform {

int64_t processId() { return int64_t(::getpid()); }

void atProcessEnd(void (*fn)()) {
    std::atexit(fn);
    std::at_quick_exit(fn);
}

}  // namespace kelo::platform
