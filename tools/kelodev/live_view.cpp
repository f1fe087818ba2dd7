#include "live_view.h"

#include <atomic>
#include <cinttypes>
#include <unistd.h>

namespace kelodev {
namespace {
std::atomic<uint64_t> gFrames{0};
void countFrame(KeloData*) { gFrames.fetch_add(1, std::memory_order_relaxed); }

std::string buttonsText(uint32_t buttons) {
    std::string text;
    for (int bit = 11; bit >= 0; --bit) text += (buttons >> bit) & 1 ? '1' : '.';
    return text;
}

void appendf(std::string& out, const char* format, auto... args) {
    char line[256];
    std::snprintf(line, sizeof line, format, args...);
    out += line;
}

void appendPose(std::string& out, const char* name, const KELOVR::KVector3& p, const KELOVR::KQuaternion& q) {
    appendf(out, "%-6s pos %+7.3f %+7.3f %+7.3f  rot %+6.3f %+6.3f %+6.3f %+6.3f", name, double(p.x), double(p.y),
            double(p.z), double(q.x), double(q.y), double(q.z), double(q.w));
}
}  // namespace

void installFrameCounter() { RegisterCallBack(eOnNewData, reinterpret_cast<KeloCallBack>(&countFrame)); }
uint64_t framesSeen() { return gFrames.load(std::memory_order_relaxed); }

std::string formatRecord(const KeloData& d) {
    std::string out;
    appendPose(out, "head", d.head.position, d.head.rotation);
    appendf(out, "  status %u  origin %+6.3f %+6.3f %+6.3f\n", unsigned(d.head.statusFlag),
            double(d.head.originPosition.x), double(d.head.originPosition.y), double(d.head.originPosition.z));
    for (int hand = 0; hand < 2; ++hand) {
        const ControllerData& c = hand == 0 ? d.leftHand : d.rightHand;
        appendPose(out, hand == 0 ? "left" : "right", c.position, c.rotation);
        appendf(out, "  btn %s  pad %+5.2f %+5.2f%s  bat %3u  seq %3u\n", buttonsText(c.buttons).c_str(),
                double(c.touchpadX), double(c.touchpadY), c.touched ? "*" : " ", unsigned(c.battery),
                unsigned(c.sequence));
    }
    appendf(out, "base   y %+7.3f  battery %u\n", double(d.baseStation.position.y), unsigned(d.baseStation.battery));
    return out;
}

LiveView::LiveView(std::FILE* out) : m_Out(out), m_Terminal(::isatty(::fileno(out)) == 1) {}

void LiveView::show(const KeloData& data, const ViewStatus& s) {
    std::string text;
    appendf(text, "%s", s.source.c_str());
    if (s.progress >= 0) appendf(text, "  %5.1f%%", s.progress * 100.0);
    appendf(text, "  %6.1f records/s  battery L %d R %d base %d\n", s.frameRate, s.batteryLeft, s.batteryRight,
            s.batteryBase);
    text += formatRecord(data);
    if (m_Terminal) {
        // Redrawn from the top of the screen: the library's own lines on
        // standard output would make an in-place redraw drift.
        std::fprintf(m_Out, "\x1b[H\x1b[J%s", text.c_str());
    } else {
        // One line per refresh: head and hands positions, for logs and pipes.
        std::fprintf(m_Out,
                     "%s progress=%.3f rate=%.1f head=%.3f,%.3f,%.3f left=%.3f,%.3f,%.3f right=%.3f,%.3f,%.3f "
                     "buttons=%u,%u battery=%d,%d,%d\n",
                     s.source.c_str(), s.progress, s.frameRate, double(data.head.position.x),
                     double(data.head.position.y), double(data.head.position.z), double(data.leftHand.position.x),
                     double(data.leftHand.position.y), double(data.leftHand.position.z),
                     double(data.rightHand.position.x), double(data.rightHand.position.y),
                     double(data.rightHand.position.z), unsigned(data.leftHand.buttons),
                     unsigned(data.rightHand.buttons), s.batteryLeft, s.batteryRight, s.batteryBase);
    }
    std::fflush(m_Out);
}

void LiveView::finish() { std::fflush(m_Out); }

}  // namespace kelodev
