/*
 * Probes a path by opening and closing it, without O_TRUNC, so an existing file keeps its
 * contents.
 */
#include "writable_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "live_command.h"

namespace kelodev {

bool checkWritable(const std::string& file, mode_t mode) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    const bool created = fd >= 0;
    // Only EEXIST leads to a second open; other errors go straight to fail().
    if (!created && errno == EEXIST) fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) fail("cannot write " + file + ": " + std::strerror(errno));
    ::close(fd);
    return created;
}

}  // namespace kelodev
