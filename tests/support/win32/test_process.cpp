// The test process on Windows: the fresh folder below the temporary folder,
// reached through LOCALAPPDATA (where the library keeps its configuration,
// logs and state) and the current directory; children through CreateProcessW
// of this executable. Wine sets LOCALAPPDATA, TEMP and USERPROFILE itself when
// a process starts, so the folder is made and entered from inside the process.
#include "support/test_process.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include <windows.h>

#include "support/win32/start_self.h"

namespace kelo::test {
namespace {
std::wstring wide(const std::string& text) {
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring result(size_t(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), result.data(), length);
    return result;
}

std::string narrow(const std::wstring& text) {
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string result(size_t(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), result.data(), length, nullptr, nullptr);
    return result;
}

// One argument as CommandLineToArgvW and the CRT read it back.
std::wstring quoted(const std::wstring& argument) {
    std::wstring result = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        result.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        result.push_back(c);
    }
    result.append(backslashes * 2, L'\\');
    return result + L"\"";
}

std::wstring ownImage() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (length < path.size()) return path.substr(0, length);
        path.resize(path.size() * 2);
    }
}
}  // namespace

HANDLE startSelf(const std::vector<std::string>& args, STARTUPINFOW& startup, DWORD flags) {
    const std::wstring image = ownImage();
    std::wstring commandLine = quoted(image);
    for (size_t i = 1; i < args.size(); ++i) commandLine += L" " + quoted(wide(args[i]));
    std::fflush(stdout);
    std::fflush(stderr);
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(image.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &startup,
                          &process))
        return nullptr;
    ::CloseHandle(process.hThread);
    return process.hProcess;
}

namespace {
// Runs this executable with args as a test's child and waits for it; its
// stdout goes to out when given.
int runChild(const std::vector<std::string>& args, HANDLE out) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (out) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = out;
        startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    }
    ::SetEnvironmentVariableW(L"KELO_TEST_CHILD", L"1");
    HANDLE process = startSelf(args, startup);
    ::SetEnvironmentVariableW(L"KELO_TEST_CHILD", nullptr);
    // The child holds its own copy: the reader sees the end when it exits.
    if (out) ::CloseHandle(out);
    if (!process) return 1;
    ::WaitForSingleObject(process, INFINITE);
    DWORD status = 1;
    ::GetExitCodeProcess(process, &status);
    ::CloseHandle(process);
    return int(status);
}

// Depth first; what cannot go (a file still open) stays, and so do the
// folders above it. std::filesystem::remove_all of libstdc++ does not return
// under Wine when a file is held open.
void removeTree(const std::wstring& folder) {
    WIN32_FIND_DATAW entry;
    HANDLE search = ::FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring path = folder + L"\\" + name;
            const bool isFolder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                                  !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
            if (isFolder) {
                removeTree(path);
            } else {
                ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                ::DeleteFileW(path.c_str());
            }
        } while (::FindNextFileW(search, &entry));
        ::FindClose(search);
    }
    ::RemoveDirectoryW(folder.c_str());
}

void setVariable(const char* name, const std::string& value) {
    // Both the process's block (what the library's Win32 calls read) and
    // the C runtime's copy (what getenv reads).
    ::SetEnvironmentVariableW(wide(name).c_str(), wide(value).c_str());
    ::_putenv_s(name, value.c_str());
}
}  // namespace

std::string makeIsolatedFolder() {
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, temp);
    if (length == 0 || length > MAX_PATH) return {};
    const std::wstring base(temp, length);
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
        wchar_t name[64];
        std::swprintf(name, 64, L"kelotest-%lu-%u", ::GetCurrentProcessId(), attempt);
        const std::wstring root = base + name;
        if (!::CreateDirectoryW(root.c_str(), nullptr)) {
            if (::GetLastError() == ERROR_ALREADY_EXISTS) continue;
            return {};
        }
        for (const wchar_t* sub : {L"\\home", L"\\config", L"\\state", L"\\runtime", L"\\work", L"\\local"})
            ::CreateDirectoryW((root + sub).c_str(), nullptr);
        return narrow(root);
    }
    return {};
}

void enterIsolatedFolder(const std::string& root) {
    setVariable("LOCALAPPDATA", root + "\\local");
    setVariable("TEMP", root);
    setVariable("TMP", root);
    // The same names as on Linux, for the tests and tools that read them.
    setVariable("HOME", root + "\\home");
    setVariable("XDG_CONFIG_HOME", root + "\\config");
    setVariable("XDG_STATE_HOME", root + "\\state");
    setVariable("XDG_RUNTIME_DIR", root + "\\runtime");
    if (!::SetCurrentDirectoryW(wide(root + "\\work").c_str())) std::abort();
}

std::string isolatedConfigFolder(const std::string& root) { return root + "\\local"; }
std::string isolatedStateFolder(const std::string& root) { return root + "\\local"; }

void removeIsolatedFolder(const std::string& root) {
    // A process's current folder cannot be removed on Windows: move to the
    // folder's parent (TEMP points into the folder itself by now).
    const std::wstring folder = wide(root);
    ::SetCurrentDirectoryW(folder.substr(0, folder.find_last_of(L'\\')).c_str());
    removeTree(folder);
}

int runSelf(const std::vector<std::string>& args) { return runChild(args, nullptr); }

std::string runSelfForOutput(const std::vector<std::string>& args) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return {};
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    // Read while the child runs: a long listing would fill the pipe's
    // buffer and stall it.
    std::pair<HANDLE, std::string> state{readEnd, {}};
    HANDLE reader = ::CreateThread(
        nullptr, 0,
        [](LPVOID context) -> DWORD {
            auto* s = static_cast<std::pair<HANDLE, std::string>*>(context);
            char buffer[4096];
            DWORD n = 0;
            while (::ReadFile(s->first, buffer, sizeof buffer, &n, nullptr) && n > 0) s->second.append(buffer, n);
            return 0;
        },
        &state, 0, nullptr);
    runChild(args, writeEnd);
    if (reader) {
        ::WaitForSingleObject(reader, INFINITE);
        ::CloseHandle(reader);
    }
    ::CloseHandle(readEnd);
    return state.second;
}

}  // namespace kelo::test
