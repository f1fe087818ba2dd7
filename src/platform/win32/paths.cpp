// The local application-data folder (one folder for configuration and state
// alike), in its short form: %LOCALAPPDATA% as the process has it, else the
// shell's known folder.
#include "platform/paths.h"

#include <vector>

#include <windows.h>
#include <shlobj.h>

#include "platform/win32/wide_path.h"

namespace kelo::platform {
namespace {
constexpr DWORD kShortPathCapacity = 260;
// The longest path the wide calls take.
constexpr DWORD kLongPathCapacity = 32768;

// Windows gives every process LOCALAPPDATA = the known folder; a parent that
// points it elsewhere (a test harness, a portable setup) moves the library's
// files with it, as HOME and the XDG folders do on Linux. Only an existing
// folder counts.
std::wstring localAppDataFromEnvironment() {
    std::wstring value(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetEnvironmentVariableW(L"LOCALAPPDATA", value.data(), DWORD(value.size()));
        if (length == 0) return {};
        if (length < value.size()) {
            value.resize(length);
            break;
        }
        value.resize(length);
    }
    const DWORD attributes = ::GetFileAttributesW(value.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return {};
    return value;
}

std::wstring localAppData() {
    if (std::wstring fromEnvironment = localAppDataFromEnvironment(); !fromEnvironment.empty()) return fromEnvironment;
    PWSTR folder = nullptr;
    std::wstring path;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &folder)) && folder) {
        path = folder;
    }
    ::CoTaskMemFree(folder);
    return path;
}

// The short form keeps the path within reach of programs that take it as
// ANSI text; the long one stays when the volume has no short names.
std::wstring shortForm(const std::wstring& path) {
    wchar_t buffer[kShortPathCapacity];
    const DWORD length = ::GetShortPathNameW(path.c_str(), buffer, kShortPathCapacity);
    if (length == 0 || length >= kShortPathCapacity) return path;
    return std::wstring(buffer, length);
}
}  // namespace

std::string GetLocalAppDataPath(AppData) {
    const std::wstring folder = localAppData();
    if (folder.empty()) return {};
    return utf8Path(shortForm(folder));
}

std::string ensureSubFolder(const std::string& base, const std::string& name) {
    if (base.empty()) return {};
    std::string path = joinPath(base, name);
    const std::wstring wide = widePath(path);
    if (::GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES) ::CreateDirectoryW(wide.c_str(), nullptr);
    return path;
}

std::string GetProcessImagePath() {
    std::vector<wchar_t> buffer(MAX_PATH);
    while (buffer.size() <= kLongPathCapacity) {
        const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
        if (length == 0) return {};
        if (length < buffer.size()) return utf8Path(std::wstring(buffer.data(), length));
        buffer.resize(buffer.size() * 2);
    }
    return {};
}

std::string joinPath(const std::string& folder, const std::string& name) { return folder + "\\" + name; }

// The system's calls take '/' as well as '\\'.
std::string parentFolder(const std::string& path) {
    const size_t separator = path.find_last_of("\\/");
    return separator == std::string::npos ? std::string() : path.substr(0, separator);
}

}  // namespace kelo::platform
