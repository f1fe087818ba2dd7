// Idle and memory: the library opened with ZeroMQ and left alone (USB mode
// without a receiver, network mode without a bridge), its CPU time and
// wake-ups over a bounded time; its resident memory after the open and
// after a long run of frames through the USB entry.
#include <dirent.h>
#include <sys/resource.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "core/kelo_winform.h"
#include "figures.h"
#include "kit_streams.h"
#include "library_setup.h"

namespace kelo::bench {
namespace {
constexpr double kIdleGoalPercent = 0.03;
constexpr double kMemoryGoalMb = 20.0;
constexpr double kFlatMb = 1.0;  // growth still counted as flat
constexpr auto kSettle = std::chrono::seconds(1);

long contextSwitches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

int threadCount() {
    int threads = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks))
            if (entry->d_name[0] != '.') ++threads;
        closedir(tasks);
    }
    return threads;
}

int idleFigure(const Options& options, OpenMode mode, const char* id) {
    prepareProcess();
    std::string reason;
    if (!openLibrary(mode, freeLibraryPorts(), reason)) return failed(options, id, reason);
    std::this_thread::sleep_for(kSettle);
    const double wall = steadySeconds(), cpu = processCpuSeconds();
    const long switches = contextSwitches();
    std::this_thread::sleep_for(std::chrono::duration<double>(options.idleSeconds));
    const double seconds = steadySeconds() - wall;
    const double percent = (processCpuSeconds() - cpu) / seconds * 100.0;
    // The measuring thread's own sleep is one of them.
    const double wakeups = double(contextSwitches() - switches - 1) / seconds;
    emit(options, {{"id", id},
                   {"kind", "idle"},
                   {"percent", percent},
                   {"wakeups_per_second", wakeups},
                   {"threads", threadCount()},
                   {"seconds", seconds},
                   {"goal", kIdleGoalPercent},
                   {"met", percent < kIdleGoalPercent}});
    return 0;
}
}  // namespace

int idleUsbFigure(const Options& options) { return idleFigure(options, OpenMode::Usb, "idle-usb"); }
int idleNetworkFigure(const Options& options) { return idleFigure(options, OpenMode::Network, "idle-network"); }

int memoryFigure(const Options& options) {
    const char* id = "memory";
    prepareProcess();
    const std::vector<Frame> frames = currentKitFrames(360);
    std::string reason;
    if (!openLibrary(OpenMode::Usb, freeLibraryPorts(), reason)) return failed(options, id, reason);
    std::this_thread::sleep_for(kSettle);
    const double opened = residentMegabytes();
    KELO_WinForm* context = KELO_WinForm::getInstance();
    const double start = steadySeconds();
    for (uint64_t i = 0; i < options.memoryFrames; ++i) context->onLibUsbNewData(frames[i % frames.size()].data());
    const double took = steadySeconds() - start;
    const double after = residentMegabytes();
    emit(options, {{"id", id},
                   {"kind", "memory"},
                   {"open_mb", opened},
                   {"after_mb", after},
                   {"frames", options.memoryFrames},
                   {"seconds", took},
                   {"goal", kMemoryGoalMb},
                   {"flat_mb", kFlatMb},
                   {"met", after < kMemoryGoalMb && after - opened <= kFlatMb}});
    return 0;
}

}  // namespace kelo::bench
