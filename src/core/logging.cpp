/*
 * Builds the process's spdlog loggers and hands them out: one current general logger, which starts
 * on the console and moves to a rotating file once that is installed, and a separate node logger
 * with a file of its own. Both sit in one shared state behind a mutex that is held while loggers
 * are created or fetched, but not while a message is written. The general logger is made on first
 * use, so logging works before any install call. The node logger exists only after its install
 * succeeds, and until then its messages are dropped.
 */
#include "core/logging.h"

#include <atomic>
#include <mutex>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include "core/kelo_config.h"
#include "platform/paths.h"

namespace kelo::log {
namespace {
constexpr const char* kPlainPattern = "%Y-%m-%d %T|%t|%n [%L] %v";
constexpr const char* kColourPattern = "%^%Y-%m-%d %T|%t|%n [%L] %v%$";
// Rotation starts a new file at 1 MiB and keeps two older ones, so the device log takes about 3
// MiB at most.
constexpr size_t kDeviceLogMaxBytes = 1048576;
constexpr size_t kDeviceLogBackups = 2;

std::unique_ptr<spdlog::formatter> makeFormatter(const char* pattern) {
    return std::make_unique<spdlog::pattern_formatter>(pattern, spdlog::pattern_time_type::local, "\r\n");
}

// Logging state is leaked on purpose: library threads may still log while the
// process runs its static destructors, and a logger they hold must outlive
// them. The registry may be shared with a host that uses spdlog as well, so a
// name already taken is adopted rather than fought over.
struct LogState {
    std::mutex mutex;
    std::shared_ptr<spdlog::logger> handle;
    std::shared_ptr<spdlog::logger> node;
    bool deviceInstalled = false;
};
LogState& state() {
    static LogState* s = new LogState();
    return *s;
}

// register_logger throws when the name is taken, which leads to the adoption; the new logger is
// returned unregistered if the holder of the name has gone by the time of the lookup.
std::shared_ptr<spdlog::logger> registerOrAdopt(std::shared_ptr<spdlog::logger> logger) {
    try {
        spdlog::register_logger(logger);
        return logger;
    } catch (const spdlog::spdlog_ex&) {
        auto existing = spdlog::get(logger->name());
        return existing ? existing : logger;
    }
}

// The caller must hold s.mutex. It is not recursive, so code under the lock calls this and not
// logHandle().
std::shared_ptr<spdlog::logger> initHandleLocked(LogState& s) {
    if (s.handle) return s.handle;
    auto sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(spdlog::color_mode::automatic);
    auto console = registerOrAdopt(std::make_shared<spdlog::logger>("log", sink));
    // These three calls reach every logger in the registry, so the console's colour pattern has to
    // be set after them or it would be overwritten.
    spdlog::set_formatter(makeFormatter(kPlainPattern));
    spdlog::set_level(spdlog::level::trace);
    spdlog::flush_on(spdlog::level::trace);
    console->set_formatter(makeFormatter(kColourPattern));
    s.handle = console;
    return s.handle;
}
}  // namespace

std::shared_ptr<spdlog::logger> logHandle() {
    LogState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return initHandleLocked(s);
}

void installDeviceLogger() {
    LogState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.deviceInstalled) return;
    // Set before the attempt, so a failed open is not tried again by later calls.
    s.deviceInstalled = true;
    try {
        auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>("devicelog.log", kDeviceLogMaxBytes,
                                                                           kDeviceLogBackups, false);
        auto device = registerOrAdopt(std::make_shared<spdlog::logger>("device", sink));
        // Run for its registry-wide settings, before the device logger gets its own and replaces
        // the console as handle.
        initHandleLocked(s);
        device->set_formatter(makeFormatter(kPlainPattern));
        device->set_level(spdlog::level::trace);
        device->flush_on(spdlog::level::trace);
        s.handle = device;
    } catch (const std::exception& e) {
        // No writable current folder: keep logging to the console.
        initHandleLocked(s)->warn("devicelog.log unavailable: {}", e.what());
    }
}

std::shared_ptr<spdlog::logger> installNodeDeviceLogger() {
    LogState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.node) return s.node;
    std::string folder = platform::ensureSubFolder(platform::stateBaseDir(), "KeloSDK");
    folder = platform::ensureSubFolder(folder, "KeloDeviceDLL");
    try {
        spdlog::flush_every(std::chrono::seconds(2));
        // The true empties the file on opening, whereas the device log above is appended to.
        auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(folder + "/KeloDevice.log", true);
        auto node = registerOrAdopt(std::make_shared<spdlog::logger>("NodeDevice", sink));
        node->set_formatter(makeFormatter(kPlainPattern));
        node->set_level(spdlog::level::trace);
        node->flush_on(spdlog::level::trace);
        s.node = node;
    } catch (const std::exception& e) {
        initHandleLocked(s)->warn("KeloDevice.log unavailable: {}", e.what());
    }
    // Null after a failure; as s.node stays unset, the next call tries again.
    return s.node;
}

std::shared_ptr<spdlog::logger> nodeDeviceLogger() {
    LogState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.node;
}

void nodeLog(std::string_view text) {
    if (!KeloConfig::instance().readBool("bDebugApp")) return;
    if (auto node = nodeDeviceLogger()) {
        try {
            // Passed as an argument, so braces in the text are not read as format fields.
            node->info("{}", text);
        } catch (...) {
        }
    }
}

std::string_view shortFunctionName(std::string_view function) {
    // Cuts after the last colon: "kelo::Foo::run" gives "run", and a name without one is returned
    // whole.
    size_t colon = function.rfind(':');
    return colon == std::string_view::npos ? function : function.substr(colon + 1);
}

std::string_view baseFileName(std::string_view path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void writePrefixed(spdlog::level::level_enum level, std::string_view file, std::string_view function, int line,
                   std::string_view message) {
    // Fetched for each message, so output follows the switch from console to file.
    auto logger = logHandle();
    logger->log(level, "{}():{}({}): {}", shortFunctionName(function), baseFileName(file), line, message);
}

}  // namespace kelo::log
