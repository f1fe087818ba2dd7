// Crash dumps on Windows: the process's unhandled-exception filter writes a
// full-memory minidump through DbgHelp's MiniDumpWriteDump to
// "DumpDemo_v1.0-YYYYMMDD-HHMMSS.dmp" (local time) in the current folder
// and ends the process; nothing is written while a debugger is attached.
#include "platform/crash_handler.h"

#include <atomic>
#include <mutex>

#include <windows.h>
#include <dbghelp.h>

namespace kelo::platform {
namespace {
using MiniDumpWriteDumpFunction = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE,
                                                PMINIDUMP_EXCEPTION_INFORMATION, PMINIDUMP_USER_STREAM_INFORMATION,
                                                PMINIDUMP_CALLBACK_INFORMATION);
// Room the system keeps on every library thread's stack for the filter after
// a stack overflow (the thread's own stack is all it has then).
constexpr ULONG kOverflowReserveBytes = 64 * 1024;
// A second thread crashing while the first writes waits at most this long.
constexpr DWORD kWaitForOtherDumpMs = 2000;

std::atomic<bool> gDumping{false};
std::atomic<bool> gDumpDone{false};

std::wstring dumpName() {
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    std::tm local{};
    local.tm_year = now.wYear - 1900;
    local.tm_mon = now.wMonth - 1;
    local.tm_mday = now.wDay;
    local.tm_hour = now.wHour;
    local.tm_min = now.wMinute;
    local.tm_sec = now.wSecond;
    char name[kDumpNameSize];
    formatDumpName(local, name);
    return std::wstring(name, name + std::char_traits<char>::length(name));
}

// True when the dump was written.
bool writeDump(EXCEPTION_POINTERS* exception) {
    // DbgHelp from the system's folder only: never one planted beside the host.
    HMODULE dbgHelp = ::LoadLibraryExW(L"DbgHelp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!dbgHelp) return false;
    auto write = reinterpret_cast<MiniDumpWriteDumpFunction>(
        reinterpret_cast<void*>(::GetProcAddress(dbgHelp, "MiniDumpWriteDump")));
    bool written = false;
    if (write) {
        const std::wstring name = dumpName();
        // Whatever is under the name (an earlier dump of the same second, a
        // link planted there) is replaced, never followed: a new file.
        ::DeleteFileW(name.c_str());
        HANDLE file = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            MINIDUMP_EXCEPTION_INFORMATION information{::GetCurrentThreadId(), exception, FALSE};
            write(::GetCurrentProcess(), ::GetCurrentProcessId(), file, MiniDumpWithFullMemory,
                  exception ? &information : nullptr, nullptr, nullptr);
            ::CloseHandle(file);
            written = true;
        }
    }
    ::FreeLibrary(dbgHelp);
    return written;
}

LONG WINAPI onUnhandledException(EXCEPTION_POINTERS* exception) {
    if (::IsDebuggerPresent()) return EXCEPTION_CONTINUE_SEARCH;
    if (gDumping.exchange(true)) {
        for (DWORD waited = 0; waited < kWaitForOtherDumpMs && !gDumpDone.load(); waited += 10) ::Sleep(10);
        return EXCEPTION_EXECUTE_HANDLER;
    }
    const bool written = writeDump(exception);
    gDumpDone.store(true);
    // Written: the process ends here. Otherwise the system's own handling
    // takes over.
    return written ? EXCEPTION_EXECUTE_HANDLER : EXCEPTION_CONTINUE_SEARCH;
}
}  // namespace

void ensureAltStackForThisThread() {
    thread_local bool reserved = false;
    if (reserved) return;
    ULONG bytes = kOverflowReserveBytes;
    reserved = ::SetThreadStackGuarantee(&bytes) != FALSE;
}

void installCrashHandler() {
    static std::once_flag once;
    std::call_once(once, [] { ::SetUnhandledExceptionFilter(onUnhandledException); });
    ensureAltStackForThisThread();
}

}  // namespace kelo::platform
