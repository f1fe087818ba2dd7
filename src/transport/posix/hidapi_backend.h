#pragma once
// The hidraw backend of the USB device manager, through hidapi: the system's
// backend on Linux. Its changes come from the system's monitor
// (hid_change_monitor.h).
#include <memory>

#include "transport/hid_backend.h"

namespace kelo {

// Initialises hidapi once per process (never torn down: reads may still be
// finishing while the process exits).
std::shared_ptr<IHidBackend> makeHidapiBackend();

}  // namespace kelo
