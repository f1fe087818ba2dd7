#include "support/process_threads.h"

#include <windows.h>
#include <tlhelp32.h>
#include <winternl.h>

namespace kelo::test {
namespace {
using QueryThread = LONG(NTAPI*)(HANDLE, int, PVOID, ULONG, PULONG);
constexpr int kThreadStartAddress = 9;  // ThreadQuerySetWin32StartAddress

// The system's own service threads start in its modules, when the system
// pleases, and some stay for the process's life: the thread pool's workers
// (ntdll) and, under Wine, the one that delivers device notifications
// (sechost), started by the first hot-plug registration, which may come a
// moment after an open returns. They are not the threads the tests count.
bool isSystemServiceThread(DWORD threadId, QueryThread query, HMODULE ntdll, HMODULE sechost) {
    const HANDLE thread = ::OpenThread(THREAD_QUERY_INFORMATION, FALSE, threadId);
    if (thread == nullptr) return false;
    void* start = nullptr;
    const bool read = query(thread, kThreadStartAddress, &start, sizeof start, nullptr) == 0;
    ::CloseHandle(thread);
    HMODULE module = nullptr;
    return read && start != nullptr &&
           ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                static_cast<LPCWSTR>(start), &module) &&
           (module == ntdll || (sechost != nullptr && module == sechost));
}
}  // namespace

// The system's snapshot lists the threads of every process.
int processThreadCount() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    const HMODULE sechost = ::GetModuleHandleW(L"sechost.dll");
    const auto query = reinterpret_cast<QueryThread>(
        reinterpret_cast<void*>(::GetProcAddress(ntdll, "NtQueryInformationThread")));
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    const DWORD self = ::GetCurrentProcessId();
    int n = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry))
        n += entry.th32OwnerProcessID == self && !(query != nullptr && isSystemServiceThread(entry.th32ThreadID, query, ntdll, sechost));
    ::CloseHandle(snapshot);
    return n;
}

}  // namespace kelo::test
