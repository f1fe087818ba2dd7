#pragma once
#include <cstdint>

namespace kelo::platform {

// The running process's id, as the system's tools show it.
int64_t processId();

}  // namespace kelo::platform
