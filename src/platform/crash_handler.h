#pragma once
// Crash dumps: on SIGSEGV, SIGBUS, SIGILL, SIGFPE or SIGABRT a small text dump
// (signal, fault address, backtrace) is written to
// "DumpDemo_v1.0-YYYYMMDD-HHMMSS.dmp" (local time) in the current folder, a
// new file of mode 0600 (whatever was under the name is removed first, a
// link is never followed);
// then the handler that was installed before takes over and the signal is
// delivered again, so the process still dies of it (or the host's own
// handler runs). Nothing is written while a debugger is attached. On
// Windows the process's unhandled-exception filter writes a minidump under
// the same name instead (platform/win32/crash_handler.cpp).
#include <cstddef>
#include <ctime>

namespace kelo::platform {

// Installs the handlers once; later and concurrent calls do nothing. Also
// gives the calling thread its alternate signal stack.
void installCrashHandler();

// A stack overflow can only be reported from an alternate stack, and that is
// per thread: every long-lived library thread calls this when it starts (on
// Windows it reserves the room the filter needs on the thread's own stack).
// Idempotent; the stack is released when the thread ends.
void ensureAltStackForThisThread();

// "DumpDemo_v1.0-YYYYMMDD-HHMMSS.dmp" for the broken-down time, into out
// (at least kDumpNameSize bytes, zero-terminated). Async-signal-safe.
inline constexpr size_t kDumpNameSize = 40;
void formatDumpName(const std::tm& local, char* out);

}  // namespace kelo::platform
