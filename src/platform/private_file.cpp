#include "platform/private_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelo::platform {
namespace {
constexpr mode_t kPrivateMode = 0600;

class Descriptor {
public:
    explicit Descriptor(int fd) : m_Fd(fd) {}
    ~Descriptor() {
        if (m_Fd >= 0) ::close(m_Fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_Fd; }

private:
    int m_Fd;
};

bool isRegular(int fd, struct stat& st) { return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode); }
}  // namespace

std::optional<std::string> readRegularFile(const std::string& path, size_t maxBytes) {
    if (path.empty()) return std::nullopt;
    // Non-blocking so that opening a FIFO returns at once; it is refused below.
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (fd.get() < 0 || !isRegular(fd.get(), st) || size_t(st.st_size) > maxBytes) return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        // The file may grow while it is read.
        if (text.size() + size_t(n) > maxBytes) return std::nullopt;
        text.append(buffer, size_t(n));
    }
    return text;
}

bool writePrivateFile(const std::string& path, std::string_view text) {
    if (path.empty()) return false;
    Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, kPrivateMode));
    struct stat st {};
    if (fd.get() < 0 || !isRegular(fd.get(), st)) return false;
    // A file made readable by others earlier (an older version, a copy) is
    // made private again on the next write.
    ::fchmod(fd.get(), kPrivateMode);
    if (::ftruncate(fd.get(), 0) != 0) return false;
    while (!text.empty()) {
        ssize_t n = ::write(fd.get(), text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text.remove_prefix(size_t(n));
    }
    return true;
}

}  // namespace kelo::platform
