#pragma once
// The tool's view of the tracking record: a compact table that refreshes in
// place on a terminal, or one plain line per refresh when piped.
#include <cstdint>
#include <cstdio>
#include <string>

#include <kelo/kelodevice.h>

namespace kelodev {

// Counts records the library hands to its new-data callback.
void installFrameCounter();
uint64_t framesSeen();

struct ViewStatus {
    std::string source;       // "replay demo.raw", "usb", "udp :9000"
    double progress = -1.0;   // 0..1 through a file, < 0 when not a file
    double frameRate = 0.0;   // records per second
    int batteryLeft = 0, batteryRight = 0, batteryBase = 0;
};

class LiveView {
public:
    explicit LiveView(std::FILE* out = stdout);
    void show(const KeloData& data, const ViewStatus& status);
    // Leaves the terminal below the table.
    void finish();
    bool isTerminal() const { return m_Terminal; }

private:
    std::FILE* m_Out;
    bool m_Terminal;
};

// The rows of the table, also used by `kelodev info`.
std::string formatRecord(const KeloData& data);

}  // namespace kelodev
