// Files over POSIX descriptors: opened non-blocking and close-on-exec, checked
// to be regular files before and after the open, then made blocking.
#include "platform/file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/descriptor.h"
#include "platform/posix/file_native.h"

namespace kelo::platform {
namespace {
constexpr mode_t kOwnerOnlyMode = 0600;
constexpr mode_t kOrdinaryMode = 0666;

mode_t modeFor(NewFileAccess access) { return access == NewFileAccess::OwnerOnly ? kOwnerOnlyMode : kOrdinaryMode; }

FileOutcome failure(int error) { return FileOutcome{FileRefusal::Failed, error}; }

OpenedFile refusedOpen(FileRefusal refusal, int error = 0) { return carriedOutcome<OpenedFile>({refusal, error}); }

// open(2) for regular files only (truncating is the caller's, after the
// check). Whatever is not a regular file is refused without being opened
// where that can be told beforehand, and without blocking (a FIFO) where it
// cannot. The descriptor is close-on-exec and blocking.
OpenedFile openRegularFile(const std::string& path, int flags, mode_t mode) {
    if (path.empty()) return refusedOpen(FileRefusal::Missing);
    const bool noFollow = (flags & O_NOFOLLOW) != 0;
    // Opening a device can do things of its own (a terminal, a tape), so what
    // can be told beforehand is never opened at all.
    struct stat st {};
    const int looked = noFollow ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st);
    if (looked == 0 && !S_ISREG(st.st_mode)) return refusedOpen(FileRefusal::NotRegular);

    // Non-blocking, so that a FIFO put there since does not hang the open.
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT) return refusedOpen(FileRefusal::Missing);
        // ENXIO: a FIFO without a reader, or a socket; ELOOP: a link.
        if (error == ENXIO || (error == ELOOP && noFollow)) return refusedOpen(FileRefusal::NotRegular);
        return refusedOpen(FileRefusal::Failed, error);
    }
    FileDescriptor owned(fd);
    if (::fstat(fd, &st) != 0) return refusedOpen(FileRefusal::Failed, errno);
    if (!S_ISREG(st.st_mode)) return refusedOpen(FileRefusal::NotRegular);
    const int status = ::fcntl(fd, F_GETFL);
    if (status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    OpenedFile opened;
    opened.file = FileNative::adopt(owned.release());
    return opened;
}
}  // namespace

File::~File() {
    if (m_Native != kNoHandle) ::close(int(m_Native));
}

OpenedFile File::openForReading(const std::string& path, Links links) {
    return openRegularFile(path, O_RDONLY | (links == Links::Refused ? O_NOFOLLOW : 0), 0);
}

OpenedFile File::openForWriting(const std::string& path, NewFileAccess access) {
    return openRegularFile(path, O_WRONLY | O_CREAT, modeFor(access));
}

OpenedFile File::createNew(const std::string& path, NewFileAccess access) {
    return openRegularFile(path, O_WRONLY | O_CREAT | O_EXCL, modeFor(access));
}

FileTransfer File::readSome(void* buffer, size_t capacity) {
    for (;;) {
        const ssize_t n = ::read(int(m_Native), buffer, capacity);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return carriedOutcome<FileTransfer>(failure(errno));
        FileTransfer transfer;
        transfer.bytes = size_t(n);
        return transfer;
    }
}

FileOutcome File::writeAll(std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(int(m_Native), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        // A regular file that takes nothing is full.
        if (n == 0) return failure(ENOSPC);
        if (n < 0) return failure(errno);
        bytes = bytes.subspan(size_t(n));
    }
    return {};
}

FileOutcome File::truncate(uint64_t size) {
    return ::ftruncate(int(m_Native), off_t(size)) == 0 ? FileOutcome{} : failure(errno);
}

FileSize File::size() const {
    struct stat st {};
    if (::fstat(int(m_Native), &st) != 0) return carriedOutcome<FileSize>(failure(errno));
    FileSize size;
    if (st.st_size > 0) size.bytes = uint64_t(st.st_size);
    return size;
}

FileOutcome File::restrictToOwner() {
    return ::fchmod(int(m_Native), kOwnerOnlyMode) == 0 ? FileOutcome{} : failure(errno);
}

std::FILE* File::intoStream(const char* mode, FileOutcome& failed) {
    std::FILE* stream = ::fdopen(int(m_Native), mode);
    if (stream) {
        FileNative::release(*this);  // the stream owns it now
    } else {
        failed = failure(errno);
    }
    return stream;
}

FileOutcome File::close() {
    if (m_Native == kNoHandle) return {};
    return ::close(FileNative::release(*this)) == 0 ? FileOutcome{} : failure(errno);
}

// ---- descriptors of the POSIX halves ----

FileDescriptor::~FileDescriptor() {
    if (m_Fd >= 0) ::close(m_Fd);
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        if (m_Fd >= 0) ::close(m_Fd);
        m_Fd = other.release();
    }
    return *this;
}

int FileDescriptor::release() {
    int fd = m_Fd;
    m_Fd = -1;
    return fd;
}

bool removeNonRegular(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return true;
    return ::unlink(path.c_str()) == 0;
}

bool isOpenAs(int fd, const std::string& path) {
    struct stat opened {}, named {};
    return ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && ::lstat(path.c_str(), &named) == 0 &&
           S_ISREG(named.st_mode) && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

}  // namespace kelo::platform
