#include "platform/process.h"

#include <windows.h>

namespace kelo::platform {

int64_t processId() { return int64_t(::GetCurrentProcessId()); }

}  // namespace kelo::platform
