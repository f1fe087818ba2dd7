#pragma once
// Library logging: one shared handle that every log call writes through.
//   "log"        console logger, created with the handle
//   "device"     rotating devicelog.log in the current folder (the handle once
//                the device context exists)
//   "NodeDevice" per-run KeloDevice.log below the state folder, bDebugApp only
#include <cxxabi.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

namespace kelo::log {

// The shared handle, initialised on first use (console logger "log").
std::shared_ptr<spdlog::logger> logHandle();

// Creates the rotating "device" logger and makes it the shared handle. Called
// once by the device context accessor; later calls do nothing. fileHooks
// run around every open of the file (platform::logFileEventHandlers: a
// non-regular file under the log's name is replaced, never written through).
void installDeviceLogger(spdlog::file_event_handlers fileHooks);

// Creates the "NodeDevice" debug logger (truncating folder/KeloDevice.log) and
// starts the 2-second flusher, only while debugSwitch() (bDebugApp) answers
// true (null otherwise). Returns the logger; the same one on later calls.
// nodeLog asks the switch of the installed logger before every line.
// fileHooks as for installDeviceLogger.
std::shared_ptr<spdlog::logger> installNodeDeviceLogger(const std::string& folder, std::function<bool()> debugSwitch,
                                                        spdlog::file_event_handlers fileHooks);

// The "NodeDevice" logger when it exists, else null.
std::shared_ptr<spdlog::logger> nodeDeviceLogger();

// Plain info message to "NodeDevice" when it exists and bDebugApp is on.
void nodeLog(std::string_view text);

// Text after the last ':' of a (qualified) function name, and after the last
// '/' or '\' of a path.
std::string_view shortFunctionName(std::string_view function);
std::string_view baseFileName(std::string_view path);

void writePrefixed(spdlog::level::level_enum level, std::string_view file, std::string_view function,
                   int line, std::string_view message);

template <typename... Args>
void logAt(spdlog::level::level_enum level, std::string_view file, std::string_view function, int line,
           fmt::format_string<Args...> format, Args&&... args) {
    try {
        writePrefixed(level, file, function, line, fmt::format(format, std::forward<Args>(args)...));
    } catch (const abi::__forced_unwind&) {
        throw;  // the thread is ending (pthread_exit, cancellation in a write): never stopped
    } catch (...) {
        // A log call never fails towards its caller.
    }
}

}  // namespace kelo::log

#define KELO_LOG(level, ...) ::kelo::log::logAt(level, __FILE__, __func__, __LINE__, __VA_ARGS__)
#define KLOG_TRACE(...) KELO_LOG(spdlog::level::trace, __VA_ARGS__)
#define KLOG_DEBUG(...) KELO_LOG(spdlog::level::debug, __VA_ARGS__)
#define KLOG_INFO(...) KELO_LOG(spdlog::level::info, __VA_ARGS__)
#define KLOG_WARN(...) KELO_LOG(spdlog::level::warn, __VA_ARGS__)
#define KLOG_ERROR(...) KELO_LOG(spdlog::level::err, __VA_ARGS__)
#define KLOG_CRITICAL(...) KELO_LOG(spdlog::level::critical, __VA_ARGS__)
