#include "platform/process.h"

#include <unistd.h>

namespace kelo::platform {

int64_t processId() { return int64_t(::getpid()); }

}  // namespace kelo::platform
