// The child's environment on Windows: the process's variable block (what the
// library's Win32 calls read) and the C runtime's copy (what getenv reads)
// alike; the standard output's three layers alike.
#include "support/child_environment.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>

#include <windows.h>

#include "platform/win32/wide_path.h"

namespace kelo::test {
using platform::utf8Path;
using platform::widePath;

void setVariable(const std::string& name, const std::string& value) {
    ::SetEnvironmentVariableW(widePath(name).c_str(), value.empty() ? nullptr : widePath(value).c_str());
    ::_putenv_s(name.c_str(), value.c_str());
}

void pointConfigHomeAt(const std::string& folder) { setVariable("LOCALAPPDATA", folder); }

std::string configHomeAsNamed(const std::string& folder) {
    // As the library shortens it: within 260 characters, the long form when
    // the volume has no short names.
    const std::wstring path = widePath(folder);
    wchar_t buffer[MAX_PATH];
    const DWORD length = ::GetShortPathNameW(path.c_str(), buffer, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return folder;
    return utf8Path(std::wstring(buffer, length));
}

void redirectStandardOutputTo(const std::string& path) {
    std::fflush(stdout);
    HANDLE file = ::CreateFileW(widePath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(file);
        return;
    }
    ::_dup2(fd, 1);
    ::_close(fd);
    // Lines as the program wrote them, "\n" and not "\r\n", as on Linux.
    ::_setmode(1, _O_BINARY);
    // What writes to the handle itself (the console logger) follows too.
    ::SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(::_get_osfhandle(1)));
}

}  // namespace kelo::test
