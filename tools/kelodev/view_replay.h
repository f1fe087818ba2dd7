#pragma once
// The replay behind `kelodev view --replay` and `--simulate`, steered from
// the page: pause, resume, speed and a move to any record. The library's file
// mode plays a file from its first record at the pace of the delays it
// holds, and has no pause, seek or speed of its own; so a replay that is not
// the file from its start at its own pace plays a copy of a part of it (from
// the record asked for, the delays divided by the speed, the headset samples
// of those records beside it), and a pause plays an empty file, which leaves
// the last record published.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "imu_sidecar_copy.h"
#include "recording_check.h"
#include "temporary_file.h"
#include "view_controls.h"

namespace kelodev {

class ViewReplay {
public:
    using Clock = std::chrono::steady_clock;
    // Records in one copied part: its copy takes a moment (some 17 MB, a
    // quarter of an hour of the kit), and a recording of any length is
    // played part after part.
    static constexpr uint64_t kPartRecords = uint64_t(1) << 18;

    // `file` as checked; `loop`: start again from the first record at the end.
    ViewReplay(std::string file, RecordingCheck check, bool loop);

    // The library plays the file from its first record.
    void start();
    // Once per sample of the stream: a part read through is followed by the
    // next, a looped replay starts again at its end. A file the library has
    // stopped reading (no record for a while since it was opened) counts as
    // read through.
    void tick(double secondsSinceRecord);
    // A control request's body, checked and carried out.
    ControlReply control(const std::string& body);
    // For the page: records, position, paused, ended, speed, timed, loop.
    nlohmann::json state();

private:
    // Under m_Mutex.
    uint64_t positionLocked() const;
    std::string playLocked(uint64_t first, uint64_t count);
    std::string carryOutLocked(const ReplayControl& control);
    nlohmann::json stateLocked() const;

    const std::string m_File;
    const RecordingCheck m_Check;
    const bool m_Loop;
    std::mutex m_Mutex;
    // The records of the file the library plays now.
    uint64_t m_First = 0;
    uint64_t m_Count = 0;
    bool m_Paused = false;
    bool m_Ended = false;
    uint64_t m_PausedAt = 0;
    double m_Speed = 1.0;
    Clock::time_point m_Opened = Clock::now();
    // A copy the library plays, with the headset samples of its records.
    struct Part {
        TemporaryFile records{"kelodev-view-part"};
        std::unique_ptr<SamplesBesideCopy> samples;  // removed before the records
    };
    std::unique_ptr<Part> m_Part;
};

}  // namespace kelodev
