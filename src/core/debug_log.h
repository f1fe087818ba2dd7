#pragma once
// The "NodeDevice" debug log below the state folder, on while bDebugApp is.
#include <memory>

#include <spdlog/spdlog.h>

namespace kelo {

// Installs it when bDebugApp is on (null otherwise); the same logger later.
std::shared_ptr<spdlog::logger> installDebugLog();

}  // namespace kelo
