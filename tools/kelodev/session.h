#pragma once
// Runs the library in one data mode and shows what arrives until the session
// ends (a time limit, Ctrl-C, or the end of a replayed file).
#include <cstdio>
#include <optional>
#include <string>

#include "interrupts.h"
#include "link_status.h"
#include "live_view.h"

namespace kelodev {

struct SessionOptions {
    std::string source;
    double seconds = 0;           // 0: no limit
    double refreshHz = 10;
    // A replay ends at its file's last record, or when records stop coming.
    bool replay = false;
    // For a replay: the bytes the library reads in one pass through the
    // file (progress and end).
    uint64_t passBytes = 0;
    // A looped replay opens this file again at its end.
    std::string loopFile;
    LinkOptions link;
    ViewFormat format = ViewFormat::Table;
    std::FILE* out = stdout;
};

struct SessionResult {
    uint64_t records = 0;  // records seen in all
    uint64_t passes = 1;   // times through a looped file
    uint64_t crcDrops = 0; // frames the data check turned away meanwhile
    // A replay the library stopped reading before its end: the bytes it had read.
    std::optional<uint64_t> stuckAt;
};

SessionResult runSession(const SessionOptions& options);


}  // namespace kelodev
