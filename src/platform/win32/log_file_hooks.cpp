// The log files' open hooks (platform/log_files.h): a log file is a file of
// its own on a disk, never a link or a device planted under its name.
#include <cstdio>
#include <io.h>

#include <windows.h>

#include "platform/log_files.h"
#include "platform/win32/wide_path.h"

namespace kelo::platform {
namespace {
// The sink opens its narrow path in the ANSI code page (the spdlog build
// takes no wide names).
std::wstring ansiPath(const std::string& path) {
    if (path.empty()) return {};
    const int length = ::MultiByteToWideChar(CP_ACP, 0, path.data(), int(path.size()), nullptr, 0);
    if (length <= 0) return {};
    std::wstring wide(size_t(length), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, path.data(), int(path.size()), wide.data(), length);
    return wide;
}

// The file the name itself refers to (a link is not followed), by volume
// and index; false when there is no such file on a disk.
bool identityOf(HANDLE handle, BY_HANDLE_FILE_INFORMATION& info) {
    return ::GetFileType(handle) == FILE_TYPE_DISK && ::GetFileInformationByHandle(handle, &info) &&
           (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

bool isOpenAs(std::FILE* stream, const std::wstring& path) {
    BY_HANDLE_FILE_INFORMATION opened{}, named{};
    HANDLE streamHandle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
    if (streamHandle == INVALID_HANDLE_VALUE || !identityOf(streamHandle, opened)) return false;
    HANDLE byName = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (byName == INVALID_HANDLE_VALUE) return false;
    const bool same = identityOf(byName, named) && opened.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
                      opened.nFileIndexHigh == named.nFileIndexHigh && opened.nFileIndexLow == named.nFileIndexLow;
    ::CloseHandle(byName);
    return same;
}

// A link planted under the name is removed (the link, never what it points
// to); a regular file, or nothing, stays. False when something that is not a
// file remains.
bool removeNonRegular(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return true;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? ::RemoveDirectoryW(path.c_str()) != FALSE
                                                        : ::DeleteFileW(path.c_str()) != FALSE;
    }
    return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}
}  // namespace

spdlog::file_event_handlers logFileEventHandlers() {
    spdlog::file_event_handlers handlers;
    handlers.before_open = [](const spdlog::filename_t& path) {
        if (!removeNonRegular(ansiPath(path)))
            throw spdlog::spdlog_ex("log file " + path + " is not a regular file and cannot be replaced");
    };
    handlers.after_open = [](const spdlog::filename_t& path, std::FILE* stream) {
        if (isOpenAs(stream, ansiPath(path))) return;
        // Something was swapped in between the check and the open: nothing
        // of the log reaches it, even when the sink goes on with the stream.
        std::FILE* nothing = nullptr;
        if (::_wfopen_s(&nothing, L"NUL", L"wb") == 0 && nothing) {
            ::_dup2(::_fileno(nothing), ::_fileno(stream));
            std::fclose(nothing);
        }
        throw spdlog::spdlog_ex("log file " + path + " was replaced while it was opened");
    };
    return handlers;
}

}  // namespace kelo::platform
