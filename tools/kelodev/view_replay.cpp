#include "view_replay.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include <kelo/kelodevice.h>

#include "library_path.h"
#include "wire/raw_record.h"

namespace kelodev {
namespace {
// A file that has given no record for this long, and none since it was
// opened for the second longer, has been read as far as the library goes (it
// stops at a record without its mark; the end of a file is seen by its
// bytes). The library looks at a file mode whose file has ended once a
// second, so a file opened after a pause may take that long to begin.
constexpr double kReplayIdleSeconds = 0.5;
constexpr double kReplayStartSeconds = 1.5;
// A move while paused plays this many records from the new place, enough for
// every device of the kit to be shown there, and stays paused.
constexpr uint64_t kPausedPreviewRecords = 12;

ControlReply refusedReply(int status, const std::string& text) {
    return {status, "kelodev view: " + text + "\n", "text/plain; charset=utf-8"};
}
}  // namespace

ViewReplay::ViewReplay(std::string file, RecordingCheck check, bool loop)
    : m_File(std::move(file)), m_Check(std::move(check)), m_Loop(loop) {}

void ViewReplay::start() {
    std::lock_guard lock(m_Mutex);
    playLocked(0, m_Check.playedRecords());
}

std::string ViewReplay::playLocked(uint64_t first, uint64_t count) {
    const uint64_t played = m_Check.playedRecords();
    first = std::min(first, played);
    count = std::min(count, played - first);
    std::unique_ptr<Part> part;
    std::string path = m_File;
    // The file itself whenever it plays as it is: a sidecar beside it and
    // whatever else the library finds by its name come with it.
    if (first != 0 || count != played || m_Speed != 1.0) {
        count = std::min(count, kPartRecords);
        part = std::make_unique<Part>();
        if (part->records.path().empty()) return "cannot create a temporary file for the part of the recording to play";
        const TimedCopy copy = writeTimedCopy(m_File, part->records.path(), m_Check, m_Speed, 0, {first, count});
        if (!copy.error.empty()) return copy.error;
        // The headset samples of the part's records, before the library opens it.
        part->samples = std::make_unique<SamplesBesideCopy>(m_File, part->records.path(), RecordRange{first, count});
        path = part->records.path();
    }
    const std::optional<std::wstring> wide = libraryPath(path);
    if (!wide) return path + " is not UTF-8: the library cannot open it";
    EnalebFileDataMode(wide->c_str());
    // The copy played before is closed by now: the library has left it.
    m_Part = std::move(part);
    m_First = first;
    m_Count = count;
    m_Opened = Clock::now();
    return {};
}

uint64_t ViewReplay::positionLocked() const {
    if (m_Paused) return m_PausedAt;
    if (m_Ended) return m_Check.playedRecords();
    KeloLinkCounters counters{};
    KeloGetLinkCounters(&counters);
    return m_First + std::min(m_Count, counters.replayBytesRead / kelo::kRawRecordSize);
}

void ViewReplay::tick(double secondsSinceRecord) {
    std::lock_guard lock(m_Mutex);
    if (m_Paused || m_Ended) return;
    KeloLinkCounters counters{};
    KeloGetLinkCounters(&counters);
    const bool bytesRead = counters.replayBytesTotal > 0 && counters.replayBytesRead >= counters.replayBytesTotal;
    const double sinceOpened = std::chrono::duration<double>(Clock::now() - m_Opened).count();
    const bool idle = secondsSinceRecord > kReplayIdleSeconds && sinceOpened > kReplayStartSeconds;
    if (!bytesRead && !idle) return;
    const uint64_t next = m_First + m_Count;
    std::string error;
    if (next < m_Check.playedRecords() && bytesRead) error = playLocked(next, m_Check.playedRecords() - next);
    else if (m_Loop) error = playLocked(0, m_Check.playedRecords());
    else m_Ended = true;
    if (!error.empty()) {
        std::fprintf(stderr, "kelodev view: %s; the replay ends here\n", error.c_str());
        m_Ended = true;
    }
}

std::string ViewReplay::carryOutLocked(const ReplayControl& control) {
    const uint64_t played = m_Check.playedRecords();
    switch (control.command) {
    case ReplayCommand::Pause:
        if (m_Paused) return {};
        m_PausedAt = positionLocked();
        m_Paused = true;
        // An empty file: the library reads its end at once and publishes nothing more.
        return playLocked(m_PausedAt, 0);
    case ReplayCommand::Resume:
        if (!m_Paused && !m_Ended) return {};
        {
            const uint64_t from = m_Ended ? 0 : m_PausedAt;
            m_Paused = m_Ended = false;
            return playLocked(from, played - from);
        }
    case ReplayCommand::Speed:
        if (m_Speed == control.speed) return {};
        {
            const uint64_t from = positionLocked();
            m_Speed = control.speed;
            return m_Paused || m_Ended ? std::string() : playLocked(from, played - from);
        }
    case ReplayCommand::Seek:
        m_Ended = false;
        if (m_Paused) {
            m_PausedAt = control.position;
            return playLocked(control.position, kPausedPreviewRecords);
        }
        return playLocked(control.position, played - control.position);
    }
    return {};
}

ControlReply ViewReplay::control(const std::string& body) {
    std::lock_guard lock(m_Mutex);
    const ParsedControl parsed = parseReplayControl(body, m_Check.playedRecords());
    if (!parsed.error.empty()) return {400, parsed.error + "\n", "text/plain; charset=utf-8"};
    if (parsed.control.command == ReplayCommand::Speed && m_Check.allDelaysZero)
        return refusedReply(409, "the recording has no delays (the library made it): it plays as fast as it is "
                                 "read, at any speed");
    if (const std::string error = carryOutLocked(parsed.control); !error.empty()) {
        std::fprintf(stderr, "kelodev view: %s\n", error.c_str());
        return refusedReply(500, error);
    }
    return {200, stateLocked().dump(), "application/json"};
}

nlohmann::json ViewReplay::state() {
    std::lock_guard lock(m_Mutex);
    return stateLocked();
}

nlohmann::json ViewReplay::stateLocked() const {
    return {{"records", m_Check.playedRecords()}, {"position", positionLocked()}, {"paused", m_Paused},
            {"ended", m_Ended}, {"speed", m_Speed}, {"timed", !m_Check.allDelaysZero}, {"loop", m_Loop}};
}

}  // namespace kelodev
