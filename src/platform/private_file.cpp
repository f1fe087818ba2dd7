#include "platform/private_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/log_files.h"

namespace kelo::platform {
namespace {
constexpr mode_t kPrivateMode = 0600;
constexpr size_t kReadChunk = 4096;

template <typename Outcome>
Outcome refused(FileRefusal refusal, int error = 0) {
    Outcome outcome;
    outcome.refusal = refusal;
    outcome.error = error;
    return outcome;
}

template <typename Outcome>
Outcome carried(const FileOutcome& from) {
    return refused<Outcome>(from.refusal, from.error);
}
}  // namespace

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

std::string FileOutcome::reason() const {
    switch (refusal) {
        case FileRefusal::None: return {};
        case FileRefusal::Missing: return "no such file";
        case FileRefusal::NotRegular: return "not a regular file";
        case FileRefusal::TooLarge: return "too large";
        case FileRefusal::Failed: return std::strerror(error);
    }
    return {};
}

OpenedFile openRegularFile(const std::string& path, int flags, mode_t mode) {
    if (path.empty()) return refused<OpenedFile>(FileRefusal::Missing);
    const bool noFollow = (flags & O_NOFOLLOW) != 0;
    // Opening a device can do things of its own (a terminal, a tape), so what
    // can be told beforehand is never opened at all.
    struct stat st {};
    const int looked = noFollow ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st);
    if (looked == 0 && !S_ISREG(st.st_mode)) return refused<OpenedFile>(FileRefusal::NotRegular);

    // Non-blocking, so that a FIFO put there since does not hang the open.
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT) return refused<OpenedFile>(FileRefusal::Missing);
        // ENXIO: a FIFO without a reader, or a socket; ELOOP: a link.
        if (error == ENXIO || (error == ELOOP && noFollow)) return refused<OpenedFile>(FileRefusal::NotRegular);
        return refused<OpenedFile>(FileRefusal::Failed, error);
    }
    FileDescriptor owned(fd);
    if (::fstat(fd, &st) != 0) return refused<OpenedFile>(FileRefusal::Failed, errno);
    if (!S_ISREG(st.st_mode)) return refused<OpenedFile>(FileRefusal::NotRegular);
    const int status = ::fcntl(fd, F_GETFL);
    if (status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    OpenedFile opened;
    opened.fd = std::move(owned);
    return opened;
}

FileText readRegularFile(const std::string& path, size_t maxBytes) {
    OpenedFile file = openRegularFile(path, O_RDONLY);
    if (!file.ok()) return carried<FileText>(file);
    struct stat st {};
    if (::fstat(file.fd.get(), &st) != 0) return refused<FileText>(FileRefusal::Failed, errno);
    if (uint64_t(st.st_size) > maxBytes) return refused<FileText>(FileRefusal::TooLarge);
    FileText result;
    char buffer[kReadChunk];
    for (;;) {
        const ssize_t n = ::read(file.fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return refused<FileText>(FileRefusal::Failed, errno);
        if (n == 0) break;
        // The file may grow while it is read.
        if (result.text.size() + size_t(n) > maxBytes) return refused<FileText>(FileRefusal::TooLarge);
        result.text.append(buffer, size_t(n));
    }
    return result;
}

bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = EIO;
        if (n <= 0) return false;
        text.remove_prefix(size_t(n));
    }
    return true;
}

bool writePrivateFile(const std::string& path, std::string_view text) {
    OpenedFile file = openRegularFile(path, O_WRONLY | O_CREAT, kPrivateMode);
    if (!file.ok()) return false;
    // A file made readable by others earlier (an older version, a copy) is
    // made private again on the next write.
    ::fchmod(file.fd.get(), kPrivateMode);
    return ::ftruncate(file.fd.get(), 0) == 0 && writeAll(file.fd.get(), text);
}

FileOutcome createNewFile(const std::string& path, std::string_view text, mode_t mode) {
    OpenedFile file = openRegularFile(path, O_WRONLY | O_CREAT | O_EXCL, mode);
    if (!file.ok()) return carried<FileOutcome>(file);
    if (writeAll(file.fd.get(), text)) return {};
    const int error = errno;
    // Ours alone, and useless half written.
    ::unlink(path.c_str());
    return refused<FileOutcome>(FileRefusal::Failed, error);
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

// ---- the log files' open hooks ----

namespace kelo::platform {

spdlog::file_event_handlers logFileEventHandlers() {
    spdlog::file_event_handlers handlers;
    handlers.before_open = [](const spdlog::filename_t& path) {
        if (!platform::removeNonRegular(path))
            throw spdlog::spdlog_ex("log file " + path + " is not a regular file and cannot be replaced");
    };
    handlers.after_open = [](const spdlog::filename_t& path, std::FILE* stream) {
        if (platform::isOpenAs(::fileno(stream), path)) return;
        // Something was swapped in between the check and the open: nothing
        // of the log reaches it, even when the sink goes on with the stream.
        const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (devNull >= 0) {
            ::dup2(devNull, ::fileno(stream));
            ::close(devNull);
        }
        throw spdlog::spdlog_ex("log file " + path + " was replaced while it was opened");
    };
    return handlers;
}

}  // namespace kelo::platform
