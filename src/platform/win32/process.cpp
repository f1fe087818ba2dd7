#include "platform/process.h"

#include <windows.h>

#include <cstdlib>

namespace kelo::platform {

int64_t processId() { return int64_t(::GetCurrentProcessId()); }

// The C runtime the library links (msvcrt) has no quick_exit; a DLL's
// atexit functions run as it is unloaded at the process's end.
void atProcessEnd(void (*fn)()) { std::atexit(fn); }

}  // namespace kelo::platform
