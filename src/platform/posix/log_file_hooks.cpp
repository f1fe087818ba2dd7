// The log files' open hooks (platform/log_files.h): a log file is a
// regular file of its own, never a link, FIFO or device planted under its name.
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "platform/log_files.h"
#include "platform/posix/descriptor.h"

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
