// Child processes on Windows: this executable started again with the body's
// name and the handle values of its ends of two anonymous pipes (inherited),
// which the test main reads before anything else.
#include "support/child_process.h"

#include <algorithm>

#include <windows.h>

#include "support/child_process_arguments.h"
#include "support/win32/start_self.h"

namespace kelo::test {
namespace {
HANDLE handle(intptr_t value) { return reinterpret_cast<HANDLE>(value); }
intptr_t value(HANDLE handle) { return reinterpret_cast<intptr_t>(handle); }
}  // namespace

size_t writeSome(intptr_t out, const char* bytes, size_t length) {
    DWORD written = 0;
    return ::WriteFile(handle(out), bytes, DWORD(length), &written, nullptr) ? size_t(written) : 0;
}

long readSome(intptr_t in, char* bytes, size_t length, int64_t waitMs) {
    // An anonymous pipe has no timed read: what has come is looked at every
    // millisecond until the time is up.
    DWORD ready = DWORD(length);
    if (waitMs != ChildLink::kNoBound) {
        const ULONGLONG deadline = ::GetTickCount64() + ULONGLONG(waitMs);
        while (true) {
            if (!::PeekNamedPipe(handle(in), nullptr, 0, nullptr, &ready, nullptr)) return -1;
            if (ready > 0) break;
            if (::GetTickCount64() >= deadline) return 0;
            ::Sleep(1);
        }
    }
    DWORD read = 0;
    if (!::ReadFile(handle(in), bytes, std::min(DWORD(length), ready), &read, nullptr) || read == 0) return -1;
    return long(read);
}

void closeEnd(intptr_t end) { ::CloseHandle(handle(end)); }

ChildProcess::ChildProcess(ChildBody body, const std::vector<std::string>& args) {
    const std::string name = childBodyName(body);
    if (name.empty()) return;
    // The child's ends inheritable, the test's own not.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE toChildRead = nullptr, toChildWrite = nullptr, fromChildRead = nullptr, fromChildWrite = nullptr;
    if (!::CreatePipe(&toChildRead, &toChildWrite, &inherit, 0)) return;
    if (!::CreatePipe(&fromChildRead, &fromChildWrite, &inherit, 0)) {
        ::CloseHandle(toChildRead);
        ::CloseHandle(toChildWrite);
        return;
    }
    ::SetHandleInformation(toChildWrite, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(fromChildRead, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    HANDLE process = startSelf(childArguments("", name, value(toChildRead), value(fromChildWrite), args), startup);
    // The child has its own copies now.
    ::CloseHandle(toChildRead);
    ::CloseHandle(fromChildWrite);
    m_Link = std::make_unique<ChildLink>(value(fromChildRead), value(toChildWrite));
    if (!process) {
        m_Link.reset();
        return;
    }
    m_Process = value(process);
}

ChildProcess::~ChildProcess() {
    m_Link.reset();
    wait();
    if (m_Process) ::CloseHandle(handle(m_Process));
}

bool ChildProcess::ended() {
    if (m_Code || !m_Process) return true;
    if (::WaitForSingleObject(handle(m_Process), 0) != WAIT_OBJECT_0) return false;
    wait();
    return true;
}

int ChildProcess::wait() {
    if (m_Code) return *m_Code;
    if (!m_Process) return -1;
    ::WaitForSingleObject(handle(m_Process), INFINITE);
    DWORD code = DWORD(-1);
    ::GetExitCodeProcess(handle(m_Process), &code);
    m_Code = int(code);
    return *m_Code;
}

}  // namespace kelo::test
