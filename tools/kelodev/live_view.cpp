/*
 * Turns a tracking record and a ViewStatus into text for a terminal, a pipe or a script. The
 * status is filled in two steps: streamViewStatus takes the stream's figures, addLibraryStatus
 * adds what the library exports. LiveView::show then picks the JSON line, the redrawn table or the
 * plain line. The formatting helpers keep no state, so a refresh depends only on the record and
 * status passed in, and on the format and terminal check fixed at construction.
 */
#include "live_view.h"

#include <cinttypes>
#include <unistd.h>

#include "link_status.h"
#include "record_json.h"
#include "text_layout.h"
#include "stream_status.h"
#include "base/packed_record_access.h"

namespace kelodev {
namespace {
constexpr int kBarWidth = 20;
const char* const kDim = "\x1b[2m";
const char* const kBold = "\x1b[1m";
const char* const kReset = "\x1b[0m";

// Bit 11 is leftmost and bit 0 rightmost, so 0x005 gives ".........1.1"; higher bits are not
// shown. The stale text is also 12 characters wide, which keeps the columns after it in place.
std::string buttonsText(uint32_t buttons, bool stale) {
    if (stale) return "   (stale)  ";
    std::string text;
    for (int bit = 11; bit >= 0; --bit) text += (buttons >> bit) & 1 ? '1' : '.';
    return text;
}

// Each call adds at most 255 characters and snprintf cuts the rest, so text of unknown length,
// such as the source or the link, is joined with + instead.
void appendf(std::string& out, const char* format, auto... args) {
    char line[256];
    std::snprintf(line, sizeof line, format, args...);
    out += line;
}

// 69 columns: "right  +0.000 +0.000 +0.000  +0.000 +0.000 +0.000 +1.000  st 255"
void appendPose(std::string& out, const char* name, const KELOVR::KVector3& p, const KELOVR::KQuaternion& q,
                unsigned status) {
    appendf(out, "%-6s %+6.3f %+6.3f %+6.3f  %+6.3f %+6.3f %+6.3f %+6.3f  st %u\n", name, double(p.x), double(p.y),
            double(p.z), double(q.x), double(q.y), double(q.z), double(q.w), status);
}

std::string progressBar(double progress) {
    // Adding 0.5 rounds to the nearest cell: 0.33 gives int(7.1), so 7 of the 20 are filled.
    int filled = int(progress * kBarWidth + 0.5);
    std::string bar = "[";
    for (int i = 0; i < kBarWidth; ++i) bar += i < filled ? '#' : '-';
    char percent[16];
    std::snprintf(percent, sizeof percent, "] %5.1f%%", progress * 100.0);
    return bar + percent;
}

std::string statusLines(const ViewStatus& s) {
    // A long source (a file's name) is cut, never the progress and the rate.
    std::string tail = s.progress >= 0 ? "  " + progressBar(s.progress) : "";
    appendf(tail, "  %.1f records/s", s.frameRate);
    // The source gets the columns the tail leaves over, but at least 8. Because 8 is added before
    // the comparison, the subtraction runs only when more than 8 columns remain and cannot go
    // below zero. With 80 columns and a tail of 45, the source gets 35.
    std::string text = cutLine(s.source, kColumns > characters(tail) + 8 ? kColumns - characters(tail) : 8) + tail + "\n";
    if (!s.link.empty()) text += s.link + "\n";
    if (s.counters)
        appendf(text, "dropped: %" PRIu64 " failed the check byte, %" PRIu64 " from other senders\n",
                s.counters->crcDrops, s.counters->peerDrops);
    // Tested before stale, because a status is also stale by default when no record has come, and
    // its negative age would make no sense in the STALE line.
    if (s.secondsSinceRecord < 0) text += "no record yet\n";
    else if (s.stale) appendf(text, "STALE: no record for %.1f s; the rows are the last record\n", s.secondsSinceRecord);
    return text;
}

// " progress=0.500" through a file, nothing otherwise.
std::string progressField(double progress) {
    std::string field;
    if (progress >= 0) appendf(field, " progress=%.3f", progress);
    return field;
}

// The link's lines joined for a one-line record.
std::string oneLine(std::string text) {
    // The indented break is six characters and has to be replaced before the bare newlines, or its
    // spaces would remain: "a\n     b\nc" becomes "a; b c". The replacement holds no newline, so
    // the loop ends.
    for (size_t at; (at = text.find("\n     ")) != std::string::npos;) text.replace(at, 6, "; ");
    for (char& c : text) if (c == '\n') c = ' ';
    return text;
}

}  // namespace

ViewStatus streamViewStatus(const std::string& source, const StreamStatus& stream,
                            std::chrono::steady_clock::time_point now) {
    ViewStatus status;
    status.source = source;
    status.records = stream.records();
    status.frameRate = stream.recordsPerSecond();
    status.secondsSinceRecord = stream.secondsSinceRecord(now);
    status.stale = stream.stale(now);
    return status;
}

// A caller that has already read the counters passes them in and saves a second read. If the read
// here fails, status.counters keeps what it had, and when that is empty the table and the JSON
// leave the counters out.
void addLibraryStatus(ViewStatus& status, const KeloLinkCounters* counters) {
    status.batteryLeft = GetBatteryNumber(1);
    status.batteryRight = GetBatteryNumber(2);
    status.batteryBase = GetBatteryNumber(3);
    KeloLinkCounters read{};
    if (counters) status.counters = *counters;
    else if (KeloGetLinkCounters(&read)) status.counters = read;
}

// Negative progress and secondsSinceRecord are passed through as they are, so a reader has to
// treat them as "not a file" and "no record yet". The replay and counters keys are absent, not
// null, when there is nothing to report.
nlohmann::json statusJson(const ViewStatus& s) {
    nlohmann::json status = {{"source", s.source},
                             {"link", s.link},
                             {"records", s.records},
                             {"recordsPerSecond", s.frameRate},
                             {"secondsSinceRecord", s.secondsSinceRecord},
                             {"stale", s.stale},
                             {"staleAfterSeconds", StreamStatus::kStaleSeconds},
                             {"progress", s.progress},
                             {"batteryNumbers", {s.batteryLeft, s.batteryRight, s.batteryBase}}};
    if (!s.replay.is_null()) status["replay"] = s.replay;
    if (s.counters) {
        const KeloLinkCounters& c = *s.counters;
        status["counters"] = {{"crcDrops", c.crcDrops},
                              {"peerDrops", c.peerDrops},
                              {"udpBoundPort", c.udpBoundPort},
                              {"udpPeer", c.udpPeerAddress ? nlohmann::json(endpointText(c.udpPeerAddress, c.udpPeerPort))
                                                           : nlohmann::json(nullptr)}};
    }
    return status;
}

std::string jsonLine(const KeloData& data, const ViewStatus& status) {
    // An indent of -1 keeps the object on one line, which line-by-line readers rely on. The
    // default error handler would throw on a source name that is not UTF-8 and end the view.
    return nlohmann::json{{"record", recordJson(data)}, {"status", statusJson(status)}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string batteryNumbersText(int left, int right, int base) {
    std::string out;
    appendf(out, "battery (level/3)  left %d  right %d  base %d", left, right, base);
    return out;
}

// With stale set, only the buttons and the touch mark are hidden; poses, pad position, battery and
// sequence still show the last record's values.
KELO_PACKED_RECORD_ACCESS std::string formatRecord(const KeloData& d, bool stale) {
    std::string out = "       position (m)          rotation (x y z w)\n";
    appendPose(out, "head", d.head.position, d.head.rotation, unsigned(d.head.statusFlag));
    appendPose(out, "left", d.leftHand.position, d.leftHand.rotation, unsigned(d.leftHand.statusFlag));
    appendPose(out, "right", d.rightHand.position, d.rightHand.rotation, unsigned(d.rightHand.statusFlag));
    appendf(out, "origin %+6.3f %+6.3f %+6.3f   base y %+6.3f  battery (raw) %u\n", double(d.head.originPosition.x),
            double(d.head.originPosition.y), double(d.head.originPosition.z), double(d.baseStation.position.y),
            unsigned(d.baseStation.battery));
    for (int hand = 0; hand < 2; ++hand) {
        const ControllerData& c = hand == 0 ? d.leftHand : d.rightHand;
        appendf(out, "%-6s buttons %s  pad %+5.2f %+5.2f%s  battery (raw) %3u  seq %3u\n",
                hand == 0 ? "left" : "right", buttonsText(c.buttons, stale).c_str(), double(c.touchpadX),
                double(c.touchpadY), c.touched && !stale ? "*" : " ", unsigned(c.battery), unsigned(c.sequence));
    }
    return out;
}

// The terminal check is made on out itself, since descriptor 1 may point at the library's log
// while the view runs.
LiveView::LiveView(std::FILE* out, ViewFormat format)
    : m_Out(out), m_Format(format), m_Terminal(::isatty(::fileno(out)) == 1) {}

void LiveView::show(const KeloData& data, const ViewStatus& s) {
    if (m_Format == ViewFormat::Json) {
        std::fprintf(m_Out, "%s\n", jsonLine(data, s).c_str());
    } else if (m_Terminal) {
        // Rows are fitted to the width before the colour codes are added, so that the escape
        // sequences are not counted as columns. The print below moves the cursor home and clears
        // to the end of the screen, which removes leftovers of a longer earlier refresh.
        std::string text = fitColumns(statusLines(s));
        text += batteryNumbersText(s.batteryLeft, s.batteryRight, s.batteryBase) + "\n";
        // Stale rows are dimmed: they are the last record, not the present.
        std::fprintf(m_Out, "\x1b[H\x1b[J%s%s%s%s", kBold, text.c_str(), s.stale ? kDim : kReset,
                     fitColumns(formatRecord(data, s.stale)).c_str());
        // Ends the dimming of stale rows, which would otherwise carry over to whatever the
        // terminal prints next.
        std::fprintf(m_Out, "%s", kReset);
    } else {
        // One line per refresh: head and hands positions, for logs and pipes.
        std::fprintf(m_Out,
                     "%s%s rate=%.1f stale=%d head=%.3f,%.3f,%.3f left=%.3f,%.3f,%.3f "
                     "right=%.3f,%.3f,%.3f buttons=%u,%u battery_numbers=%d,%d,%d crc_drops=%" PRIu64 " peer_drops=%" PRIu64
                     " link=\"%s\"\n",
                     s.source.c_str(), progressField(s.progress).c_str(), s.frameRate, s.stale ? 1 : 0, double(data.head.position.x),
                     double(data.head.position.y), double(data.head.position.z), double(data.leftHand.position.x),
                     double(data.leftHand.position.y), double(data.leftHand.position.z),
                     double(data.rightHand.position.x), double(data.rightHand.position.y),
                     double(data.rightHand.position.z), s.stale ? 0u : unsigned(data.leftHand.buttons),
                     s.stale ? 0u : unsigned(data.rightHand.buttons), s.batteryLeft, s.batteryRight, s.batteryBase,
                     s.counters ? s.counters->crcDrops : uint64_t(0), s.counters ? s.counters->peerDrops : uint64_t(0),
                     oneLine(s.link).c_str());
    }
    // Output to a pipe or file is normally fully buffered, so without this a reader would get
    // refreshes late and in bursts.
    std::fflush(m_Out);
}

void LiveView::finish() { std::fflush(m_Out); }

}  // namespace kelodev
