// Files over Win32 handles, opened by their wide paths: never inherited by a
// program the process starts, and only when the path names a file on a disk
// (not a device, a pipe or a folder), which is checked before the open
// where it can be told and again on the open handle.
#include "platform/file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cwchar>
#include <io.h>
#include <optional>
#include <vector>

#include <windows.h>

#include "platform/win32/file_native.h"
#include "platform/win32/owner_only.h"
#include "platform/win32/system_errors.h"
#include "platform/win32/wide_path.h"

namespace kelo::platform {
namespace {
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The most one ReadFile or WriteFile call moves.
constexpr size_t kMaxTransfer = 1u << 30;

HANDLE handleOf(const File& file) { return FileNative::handle(file); }

FileOutcome failure(int error) { return FileOutcome{FileRefusal::Failed, error}; }
FileOutcome lastFailure() { return failure(errnoFromSystemError(::GetLastError())); }

OpenedFile refusedOpen(FileRefusal refusal, int error = 0) { return carriedOutcome<OpenedFile>({refusal, error}); }

// A path the system takes for a device ("NUL", "COM1", "C:\x\con.txt",
// "\\.\pipe\name"): its full form is in the device namespace.
bool namesDevice(const std::wstring& path) {
    const DWORD length = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (length == 0) return false;
    std::vector<wchar_t> full(length + 1, L'\0');
    const DWORD written = ::GetFullPathNameW(path.c_str(), length, full.data(), nullptr);
    return written > 0 && written < length + 1 && std::wcsncmp(full.data(), L"\\\\.\\", 4) == 0;
}

bool isDiskFile(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    return ::GetFileType(handle) == FILE_TYPE_DISK && ::GetFileInformationByHandle(handle, &info) &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// CreateFileW for files on a disk only; what is not one is refused without
// being opened where that can be told beforehand, and on the handle where it
// cannot.
OpenedFile openRegularFile(const std::string& path, DWORD access, DWORD disposition, Links links,
                           NewFileAccess newAccess) {
    if (path.empty()) return refusedOpen(FileRefusal::Missing);
    const std::wstring wide = widePath(path);
    if (wide.empty() || namesDevice(wide)) return refusedOpen(FileRefusal::NotRegular);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) return refusedOpen(FileRefusal::NotRegular);
        if (links == Links::Refused && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            return refusedOpen(FileRefusal::NotRegular);
    }
    // Used only when the open creates the file.
    std::optional<OwnerOnlySecurity> ownerOnly;
    if (newAccess == NewFileAccess::OwnerOnly && disposition != OPEN_EXISTING) ownerOnly.emplace();
    SECURITY_ATTRIBUTES* security = ownerOnly ? ownerOnly->attributes() : nullptr;
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | (links == Links::Refused ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    HANDLE handle = ::CreateFileW(wide.c_str(), access, kShareAll, security, disposition, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const int error = errnoFromSystemError(::GetLastError());
        if (error == ENOENT) return refusedOpen(FileRefusal::Missing);
        return refusedOpen(FileRefusal::Failed, error);
    }
    OpenedFile opened;
    opened.file = FileNative::adopt(handle);
    if (!isDiskFile(handle)) return refusedOpen(FileRefusal::NotRegular);
    return opened;
}
}  // namespace

File::~File() {
    if (m_Native != kNoHandle) ::CloseHandle(handleOf(*this));
}

OpenedFile File::openForReading(const std::string& path, Links links) {
    return openRegularFile(path, GENERIC_READ, OPEN_EXISTING, links, NewFileAccess::Ordinary);
}

OpenedFile File::openForWriting(const std::string& path, NewFileAccess access) {
    return openRegularFile(path, GENERIC_WRITE, OPEN_ALWAYS, Links::Followed, access);
}

OpenedFile File::createNew(const std::string& path, NewFileAccess access) {
    // CREATE_NEW fails on any name that exists, a link included (EEXIST).
    return openRegularFile(path, GENERIC_WRITE, CREATE_NEW, Links::Followed, access);
}

FileTransfer File::readSome(void* buffer, size_t capacity) {
    DWORD read = 0;
    if (!::ReadFile(handleOf(*this), buffer, DWORD(std::min(capacity, kMaxTransfer)), &read, nullptr)) {
        if (::GetLastError() != ERROR_HANDLE_EOF) return carriedOutcome<FileTransfer>(lastFailure());
        read = 0;
    }
    FileTransfer transfer;
    transfer.bytes = read;
    return transfer;
}

FileOutcome File::writeAll(std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        DWORD written = 0;
        if (!::WriteFile(handleOf(*this), bytes.data(), DWORD(std::min(bytes.size(), kMaxTransfer)), &written,
                         nullptr))
            return lastFailure();
        // A file that takes nothing is full.
        if (written == 0) return failure(ENOSPC);
        bytes = bytes.subspan(written);
    }
    return {};
}

FileOutcome File::truncate(uint64_t size) {
    // The end moves; the position stays where it was, as with ftruncate.
    HANDLE handle = handleOf(*this);
    LARGE_INTEGER position{};
    LARGE_INTEGER end{};
    end.QuadPart = LONGLONG(size);
    if (!::SetFilePointerEx(handle, LARGE_INTEGER{}, &position, FILE_CURRENT) ||
        !::SetFilePointerEx(handle, end, nullptr, FILE_BEGIN))
        return lastFailure();
    const bool cut = ::SetEndOfFile(handle);
    const DWORD error = ::GetLastError();
    ::SetFilePointerEx(handle, position, nullptr, FILE_BEGIN);
    return cut ? FileOutcome{} : failure(errnoFromSystemError(error));
}

FileSize File::size() const {
    LARGE_INTEGER bytes{};
    if (!::GetFileSizeEx(handleOf(*this), &bytes)) return carriedOutcome<FileSize>(lastFailure());
    FileSize size;
    if (bytes.QuadPart > 0) size.bytes = uint64_t(bytes.QuadPart);
    return size;
}

FileOutcome File::restrictToOwner() {
    const OwnerOnlySecurity ownerOnly;
    const unsigned long error = ownerOnly.applyTo(handleOf(*this));
    return error == 0 ? FileOutcome{} : failure(errnoFromSystemError(error));
}

std::FILE* File::intoStream(const char* mode, FileOutcome& failed) {
    // The stream gets a handle of its own, so that this object keeps the
    // file when no stream can be made.
    HANDLE process = ::GetCurrentProcess();
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(process, handleOf(*this), process, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        failed = lastFailure();
        return nullptr;
    }
    // Flags 0: a binary descriptor (the runtime's for a handle without
    // _O_TEXT), as the library's streams are ("rb"); the stream's mode says
    // what it reads or writes.
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(copy), 0);
    if (fd < 0) {
        failed = failure(errno);
        ::CloseHandle(copy);
        return nullptr;
    }
    std::FILE* stream = ::_fdopen(fd, mode);
    if (!stream) {
        failed = failure(errno);
        ::_close(fd);  // closes the copy
        return nullptr;
    }
    ::CloseHandle(FileNative::release(*this));
    return stream;
}

FileOutcome File::close() {
    if (m_Native == kNoHandle) return {};
    return ::CloseHandle(FileNative::release(*this)) ? FileOutcome{} : lastFailure();
}

}  // namespace kelo::platform
