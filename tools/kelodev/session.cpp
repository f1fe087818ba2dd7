#include "session.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "library_path.h"
#include "stream_status.h"

namespace kelodev {
namespace {
// A replay the library has read nothing more of for this long has stopped
// (a file it could not open, or a read that failed).
constexpr double kReplayStuckSeconds = 3.0;
// The link (sysfs, the port table) is looked at this often, not every refresh.
constexpr double kLinkCheckSeconds = 1.0;
using Clock = StreamStatus::Clock;

double secondsBetween(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }
}  // namespace

SessionResult runSession(const SessionOptions& options) {
    LiveView view(options.out, options.format);
    StreamStatus stream;
    SessionResult result;
    const auto start = Clock::now();
    auto lastLink = start - std::chrono::hours(1);
    KeloLinkCounters atStart{};
    KeloGetLinkCounters(&atStart);
    // The bytes read mark the end of a pass whatever became of the frames
    // (records, drops, a split pair's layout frames).
    const uint64_t passBytes = options.passBytes;
    bool endSeen = false;
    uint64_t lastBytesRead = atStart.replayBytesRead;
    auto lastRead = start;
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
        ViewStatus status = streamViewStatus(options.source, stream, now);
        status.link = link;
        addLibraryStatus(status, &counters);
        if (passBytes > 0) status.progress = std::min(1.0, double(counters.replayBytesRead) / double(passBytes));
        view.show(GetData(), status);
        result.records = count;
        result.crcDrops = counters.crcDrops - atStart.crcDrops;

        if (interrupted()) break;
        if (options.seconds > 0 && secondsBetween(start, now) >= options.seconds) break;
        if (!options.replay) continue;
        // The library has read a record before it is decoded: the pass ends a
        // refresh after the last one was read, when it has been handed on.
        const bool fileRead = passBytes == 0 || counters.replayBytesRead >= passBytes;
        if (counters.replayBytesRead != lastBytesRead) {
            lastBytesRead = counters.replayBytesRead;
            lastRead = now;
        }
        if (!fileRead && secondsBetween(lastRead, now) > kReplayStuckSeconds) {
            result.stuckAt = counters.replayBytesRead;
            break;
        }
        if (!fileRead) continue;
        if (!endSeen) {
            endSeen = true;
            continue;
        }
        endSeen = false;
        if (options.loopFile.empty()) break;
        EnalebFileDataMode(libraryPathOrFail(options.loopFile).c_str());
        lastBytesRead = 0;
        lastRead = now;
        ++result.passes;
    }
    view.finish();
    return result;
}

}  // namespace kelodev
