#include "base/logging.h"
#include "base/console_output.h"
#include "base/process_lifetime.h"

#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>


namespace kelo::log {
namespace {
constexpr const char* kPlainPattern = "%Y-%m-%d %T|%t|%n [%L] %v";
constexpr const char* kColourPattern = "%^%Y-%m-%d %T|%t|%n [%L] %v%$";
constexpr const char* kLineEnd = "\r\n";
constexpr const char* kDeviceLogFile = "devicelog.log";
constexpr size_t kDeviceLogMaxBytes = 1048576;
constexpr size_t kDeviceLogBackups = 2;
constexpr auto kFlushInterval = std::chrono::seconds(2);

std::unique_ptr<spdlog::formatter> makeFormatter(const char* pattern) {
    return std::make_unique<spdlog::pattern_formatter>(pattern, spdlog::pattern_time_type::local, kLineEnd);
}

// The console logger writes to standard output, which a host may own: it
// keeps quiet while the library's printed lines are off.
class ConsoleSink final : public spdlog::sinks::sink {
public:
    void log(const spdlog::details::log_msg& message) override {
        if (consoleOutputOn()) m_Terminal.log(message);
    }
    void flush() override { m_Terminal.flush(); }
    void set_pattern(const std::string& pattern) override { m_Terminal.set_pattern(pattern); }
    void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override {
        m_Terminal.set_formatter(std::move(formatter));
    }

private:
    spdlog::sinks::stdout_color_sink_mt m_Terminal{spdlog::color_mode::automatic};
};

// Logging state is leaked on purpose: library threads may still log while the
// process runs its static destructors, and a logger they hold must outlive
// them. Each logger slot is written once, under the mutex, before its address
// is published through an atomic; it is never written again, so readers need
// no lock and take no reference count on the hot path.
struct LogState {
    std::mutex mutex;
    std::shared_ptr<spdlog::logger> console;
    std::shared_ptr<spdlog::logger> device;
    std::shared_ptr<spdlog::logger> node;
    std::atomic<const std::shared_ptr<spdlog::logger>*> handle{nullptr};
    std::atomic<const std::shared_ptr<spdlog::logger>*> nodeSlot{nullptr};
    // Written once with the node logger, before nodeSlot publishes it.
    std::function<bool()> debugSwitch;
    bool deviceInstalled = false;
    bool flusherStarted = false;
};
LogState& state() {
    return processLifetime<LogState>([] { return new LogState(); });
}

// The 2-second flusher of our loggers. Not spdlog's (flush_every): the
// registry's destructor joins that one, and in a DLL the destructor runs
// after the process's end has stopped every other thread, where the join
// never returns and the host never exits. This thread sleeps without a
// condition and flushes the loggers of the logging state, which is never
// destroyed. Called with the state's mutex held.
void startFlusherLocked(LogState& s) {
    if (s.flusherStarted) return;
    s.flusherStarted = true;
    std::thread([&s] {
        for (;;) {
            std::this_thread::sleep_for(kFlushInterval);
            std::shared_ptr<spdlog::logger> loggers[3];
            {
                std::lock_guard<std::mutex> lock(s.mutex);
                loggers[0] = s.console;
                loggers[1] = s.device;
                loggers[2] = s.node;
            }
            for (const auto& logger : loggers)
                if (logger) logger->flush();
        }
    }).detach();
}

// The registry is shared with a host that may use spdlog too: when the name
// is taken, ours stays private rather than writing into the host's logger.
void registerIfFree(const std::shared_ptr<spdlog::logger>& logger) {
    try {
        spdlog::register_logger(logger);
    } catch (const spdlog::spdlog_ex&) {
    }
}

// Level, flush and format are set on each logger of ours as well as through
// the registry, so that a private one behaves the same.
void configure(spdlog::logger& logger, const char* pattern) {
    logger.set_formatter(makeFormatter(pattern));
    logger.set_level(spdlog::level::trace);
    logger.flush_on(spdlog::level::trace);
}

// A log file that cannot be written (a full disk, a file size limit) would
// have spdlog report every failed line, once a second, for as long as the
// process runs. The first failure is said once on standard error and the
// logger writes nothing more; the library goes on without that log.
void stopOnWriteFailure(spdlog::logger& logger, const char* file) {
    auto said = std::make_shared<std::atomic<bool>>(false);
    logger.set_error_handler([&logger, file, said](const std::string& message) {
        logger.set_level(spdlog::level::off);
        // Two threads may fail at once.
        if (said->exchange(true)) return;
        std::fprintf(stderr, "kelodevice: %s cannot be written (%s): nothing more is logged to it\n", file,
                     message.c_str());
    });
}

const std::shared_ptr<spdlog::logger>& initHandleLocked(LogState& s) {
    if (const auto* current = s.handle.load(std::memory_order_acquire)) return *current;
    s.console = std::make_shared<spdlog::logger>("log", std::make_shared<ConsoleSink>());
    registerIfFree(s.console);
    spdlog::set_formatter(makeFormatter(kPlainPattern));
    spdlog::set_level(spdlog::level::trace);
    spdlog::flush_on(spdlog::level::trace);
    configure(*s.console, kColourPattern);
    s.handle.store(&s.console, std::memory_order_release);
    return s.console;
}

const std::shared_ptr<spdlog::logger>& currentHandle() {
    LogState& s = state();
    if (const auto* current = s.handle.load(std::memory_order_acquire)) return *current;
    std::lock_guard<std::mutex> lock(s.mutex);
    return initHandleLocked(s);
}
}  // namespace

std::shared_ptr<spdlog::logger> logHandle() { return currentHandle(); }

void installDeviceLogger(spdlog::file_event_handlers fileHooks) {
    LogState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.deviceInstalled) return;
    s.deviceInstalled = true;
    try {
        auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(kDeviceLogFile, kDeviceLogMaxBytes,
                                                                           kDeviceLogBackups, false,
                                                                           std::move(fileHooks));
        auto device = std::make_shared<spdlog::logger>("device", sink);
        registerIfFree(device);
        initHandleLocked(s);
        configure(*device, kPlainPattern);
        stopOnWriteFailure(*device, kDeviceLogFile);
        s.device = std::move(device);
        s.handle.store(&s.device, std::memory_order_release);
    } catch (const std::exception& e) {
        // No writable current folder: keep logging to the console.
        initHandleLocked(s)->warn("{} unavailable: {}", kDeviceLogFile, e.what());
    }
}

std::shared_ptr<spdlog::logger> installNodeDeviceLogger(const std::string& folder, std::function<bool()> debugSwitch,
                                                        spdlog::file_event_handlers fileHooks) {
    if (!debugSwitch || !debugSwitch()) return nullptr;
    LogState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.node) return s.node;
    if (folder.empty()) {
        // No home folder: there is no place for the debug log.
        initHandleLocked(s)->warn("KeloDevice.log unavailable: no state folder");
        return nullptr;
    }
    try {
        startFlusherLocked(s);
        auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(folder + "/KeloDevice.log", true,
                                                                        std::move(fileHooks));
        auto node = std::make_shared<spdlog::logger>("NodeDevice", sink);
        registerIfFree(node);
        configure(*node, kPlainPattern);
        stopOnWriteFailure(*node, "KeloDevice.log");
        s.debugSwitch = std::move(debugSwitch);
        s.node = std::move(node);
        s.nodeSlot.store(&s.node, std::memory_order_release);
    } catch (const std::exception& e) {
        initHandleLocked(s)->warn("KeloDevice.log unavailable: {}", e.what());
    }
    return s.node;
}

std::shared_ptr<spdlog::logger> nodeDeviceLogger() {
    const auto* slot = state().nodeSlot.load(std::memory_order_acquire);
    return slot ? *slot : nullptr;
}

void nodeLog(std::string_view text) {
    LogState& s = state();
    const auto* slot = s.nodeSlot.load(std::memory_order_acquire);
    if (!slot || !s.debugSwitch()) return;
    try {
        (*slot)->info("{}", text);
    } catch (const abi::__forced_unwind&) {
        throw;
    } catch (...) {
    }
}

std::string_view shortFunctionName(std::string_view function) {
    size_t colon = function.rfind(':');
    return colon == std::string_view::npos ? function : function.substr(colon + 1);
}

std::string_view baseFileName(std::string_view path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void writePrefixed(spdlog::level::level_enum level, std::string_view file, std::string_view function, int line,
                   std::string_view message) {
    currentHandle()->log(level, "{}():{}({}): {}", shortFunctionName(function), baseFileName(file), line, message);
}

}  // namespace kelo::log
