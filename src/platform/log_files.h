#pragma once
// The log files' open hooks. The loggers live below the platform layer and
// cannot check a file themselves: the device context hands these to the
// loggers it installs.
#include <spdlog/common.h>

namespace kelo::platform {

// What the log files' sinks do around every open (rotations included): a
// link, FIFO or other non-regular file planted under a log's name is
// replaced, never followed or written through; a name that cannot be
// replaced (a folder) makes the open fail.
spdlog::file_event_handlers logFileEventHandlers();

}  // namespace kelo::platform
