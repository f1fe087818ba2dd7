#include "session.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "stream_status.h"

namespace kelodev {
namespace {
std::atomic<bool> gInterrupted{false};
void onInterrupt(int) { gInterrupted = true; }
// A replay whose records have stopped arriving for this long is over.
constexpr double kReplayIdleSeconds = 2.0;
// The link (sysfs, the port table) is looked at this often, not every refresh.
constexpr double kLinkCheckSeconds = 1.0;
using Clock = StreamStatus::Clock;

double secondsBetween(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }
}  // namespace

void installInterruptHandler() {
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
}

bool interrupted() { return gInterrupted; }

SessionResult runSession(const SessionOptions& options) {
    LiveView view(options.out, options.format);
    StreamStatus stream;
    SessionResult result;
    const auto start = Clock::now();
    auto lastLink = start - std::chrono::hours(1);
    auto passStart = start;
    // A replay's frames are used up as records or as data-check drops: both
    // move it through the file.
    KeloLinkCounters atStart{};
    KeloGetLinkCounters(&atStart);
    const uint64_t dropsBase = atStart.crcDrops;
    StreamStatus used;
    uint64_t passBase = framesSeen() + atStart.crcDrops;
    std::string link;
    auto period = std::chrono::duration<double>(1.0 / options.refreshHz);
    // Piped output gets one line a second rather than the terminal's refresh.
    if (!view.isTerminal() && options.format == ViewFormat::Table) period = std::chrono::seconds(1);
    for (;;) {
        std::this_thread::sleep_for(period);
        auto now = Clock::now();
        uint64_t count = framesSeen();
        stream.update(count, now);
        KeloLinkCounters counters{};
        KeloGetLinkCounters(&counters);
        if (secondsBetween(lastLink, now) >= kLinkCheckSeconds) {
            link = linkText(options.link, !stream.stale(now), counters);
            lastLink = now;
        }
        const uint64_t usedNow = count + counters.crcDrops;
        used.update(usedNow, now);
        uint64_t inPass = usedNow - passBase;
        ViewStatus status;
        status.source = options.source;
        status.link = link;
        status.frameRate = stream.recordsPerSecond();
        status.records = count;
        status.secondsSinceRecord = stream.secondsSinceRecord(now);
        status.stale = stream.stale(now);
        status.batteryLeft = GetBatteryNumber(1);
        status.batteryRight = GetBatteryNumber(2);
        status.batteryBase = GetBatteryNumber(3);
        status.counters = counters;
        if (options.expectedRecords > 0)
            status.progress = std::min(1.0, double(inPass) / double(options.expectedRecords));
        view.show(GetData(), status);
        result.records = count;
        result.crcDrops = counters.crcDrops - dropsBase;

        if (gInterrupted) break;
        if (options.seconds > 0 && secondsBetween(start, now) >= options.seconds) break;
        if (!options.replay) continue;
        bool fileDone = options.expectedRecords > 0 && inPass >= options.expectedRecords;
        double idle = secondsBetween(passStart, now) > 3.0 ? kReplayIdleSeconds : 1e9;
        double sinceRecord = used.secondsSinceRecord(now);
        bool idleDone = (sinceRecord < 0 ? secondsBetween(passStart, now) : sinceRecord) > idle;
        if (!fileDone && !idleDone) continue;
        if (options.loopFile.empty() || inPass == 0) break;
        // The library pauses at the end of a file; the next pass starts now.
        EnalebFileDataMode(std::filesystem::path(options.loopFile).wstring().c_str());
        passBase = usedNow;
        passStart = now;
        ++result.passes;
    }
    view.finish();
    return result;
}

}  // namespace kelodev
