#pragma once
// The tool's view of the tracking record: a table of at most 80 columns that
// refreshes in place on a terminal, one plain line per refresh when piped,
// or one JSON line per refresh (the whole record and the status) for scripts.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include <kelo/kelodevice.h>

#include "frame_counter.h"
#include "text_layout.h"

namespace kelodev {

struct ViewStatus {
    std::string source;       // "replay demo.raw", "usb", "udp"
    std::string link;         // what the link says ("usb: connected 28E9:028A …"), may be empty
    double progress = -1.0;   // 0..1 through a file, < 0 when not a file
    double frameRate = 0.0;   // records per second
    uint64_t records = 0;
    double secondsSinceRecord = -1.0;  // < 0: none yet
    bool stale = true;        // no record for the stale time: the rows are the last seen, not the present
    int batteryLeft = 0, batteryRight = 0, batteryBase = 0;  // GetBatteryNumber: the level / 3, rounded up
    // The library's link counters; none when the records come from another
    // process (monitor --zmq).
    std::optional<KeloLinkCounters> counters;
    // The browser view's replay (position, pause, speed); null elsewhere.
    nlohmann::json replay;
};

class StreamStatus;

// The status of a stream at now: its source, records, rate and staleness.
ViewStatus streamViewStatus(const std::string& source, const StreamStatus& stream,
                            std::chrono::steady_clock::time_point now);
// The library's part of the status, from the exports: the battery numbers
// and the link counters (counters as already read, or read here).
void addLibraryStatus(ViewStatus& status, const KeloLinkCounters* counters = nullptr);

enum class ViewFormat { Table, Json };

class LiveView {
public:
    explicit LiveView(std::FILE* out = stdout, ViewFormat format = ViewFormat::Table);
    void show(const KeloData& data, const ViewStatus& status);
    // Leaves the terminal below the table.
    void finish();
    bool isTerminal() const { return m_Terminal; }

private:
    std::FILE* m_Out;
    ViewFormat m_Format;
    bool m_Terminal;
};

// The rows of the table, also used by `kelodev info`. A stale record shows
// no buttons as pressed.
std::string formatRecord(const KeloData& data, bool stale = false);
// "battery (level/3)  left 34  right 30  base 33"
std::string batteryNumbersText(int left, int right, int base);
// The status as JSON, for the --json lines and the browser view.
nlohmann::json statusJson(const ViewStatus& status);
// One JSON line (without the newline): the whole record and the status. Text
// that is not UTF-8 (a file's name) is written with replacement characters.
std::string jsonLine(const KeloData& data, const ViewStatus& status);


}  // namespace kelodev
