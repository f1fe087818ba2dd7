#include "core/debug_log.h"

#include "base/kelo_config.h"
#include "base/logging.h"
#include "platform/log_files.h"
#include "platform/paths.h"

namespace kelo {

std::shared_ptr<spdlog::logger> installDebugLog() {
    auto debugOn = [] { return KeloConfig::instance().readBool(configkey::kDebugApp); };
    // The folder is made only for a log that will be written.
    if (!debugOn()) return nullptr;
    std::string folder = platform::EnsureAppDataFolder("KeloSDK", platform::AppData::State);
    folder = platform::ensureSubFolder(folder, "KeloDeviceDLL");
    return log::installNodeDeviceLogger(folder, debugOn, platform::logFileEventHandlers());
}

}  // namespace kelo
