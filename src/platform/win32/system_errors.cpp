/*
 * Translates Windows file errors and Winsock errors to errno values, and errno values back to
 * Winsock errors. Two constant tables hold the pairs, and a linear search returns the first match.
 * A value without a pair becomes EIO on the way to errno and 0 on the way back.
 */
#include "platform/win32/system_errors.h"

#include <cerrno>
#include <iterator>

#include <winsock2.h>
#include <windows.h>

namespace kelo::platform {
namespace {
struct ErrorPair {
    int system;
    int posix;
};

// Several system codes share an errno, so this table serves one direction only:
// ERROR_FILE_NOT_FOUND and ERROR_PATH_NOT_FOUND both become ENOENT.
constexpr ErrorPair kFileErrors[] = {
    {ERROR_FILE_NOT_FOUND, ENOENT},    {ERROR_PATH_NOT_FOUND, ENOENT},   {ERROR_INVALID_NAME, ENOENT},
    {ERROR_ACCESS_DENIED, EACCES},     {ERROR_SHARING_VIOLATION, EBUSY}, {ERROR_LOCK_VIOLATION, EBUSY},
    {ERROR_FILE_EXISTS, EEXIST},       {ERROR_ALREADY_EXISTS, EEXIST},   {ERROR_DISK_FULL, ENOSPC},
    {ERROR_HANDLE_DISK_FULL, ENOSPC},  {ERROR_INVALID_HANDLE, EBADF},    {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},
    {ERROR_OUTOFMEMORY, ENOMEM},       {ERROR_TOO_MANY_OPEN_FILES, EMFILE}, {ERROR_WRITE_PROTECT, EROFS},
    {ERROR_DIRECTORY, ENOTDIR},        {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
    {ERROR_INVALID_PARAMETER, EINVAL}, {ERROR_NOT_SUPPORTED, ENOTSUP},
};

// Searched from both sides, so each errno must stay unique here: socketErrorFromErrno would never
// reach a second pair with the same one.
constexpr ErrorPair kSocketErrors[] = {
    {WSAEWOULDBLOCK, EAGAIN},         {WSAEINTR, EINTR},           {WSAEBADF, EBADF},
    {WSAEACCES, EACCES},              {WSAEFAULT, EFAULT},         {WSAEINVAL, EINVAL},
    {WSAEMFILE, EMFILE},              {WSAENOTSOCK, ENOTSOCK},     {WSAEMSGSIZE, EMSGSIZE},
    {WSAEAFNOSUPPORT, EAFNOSUPPORT},  {WSAEADDRINUSE, EADDRINUSE}, {WSAEADDRNOTAVAIL, EADDRNOTAVAIL},
    {WSAENETDOWN, ENETDOWN},          {WSAENETUNREACH, ENETUNREACH}, {WSAEHOSTUNREACH, EHOSTUNREACH},
    {WSAECONNRESET, ECONNRESET},      {WSAENOBUFS, ENOBUFS},       {WSAENOTCONN, ENOTCONN},
    {WSAETIMEDOUT, ETIMEDOUT},        {WSAECONNREFUSED, ECONNREFUSED},
    {WSAEPROTONOSUPPORT, EPROTONOSUPPORT},
};

template <size_t N>
int posixFor(const ErrorPair (&table)[N], int system) {
    for (const ErrorPair& pair : table)
        if (pair.system == system) return pair.posix;
    // Success (0) has no pair and gives EIO too, so translate only after a failure.
    return EIO;
}
}  // namespace

int errnoFromSystemError(unsigned long error) { return posixFor(kFileErrors, int(error)); }

int errnoFromSocketError(int error) { return posixFor(kSocketErrors, error); }

int socketErrorFromErrno(int error) {
    for (const ErrorPair& pair : kSocketErrors)
        if (pair.posix == error) return pair.system;
    // No Winsock error is 0, so it marks an errno without a pair, such as EPIPE.
    return 0;
}

}  // namespace kelo::platform
