#pragma once
// Every record the library decodes from a recording, as fast as it can be
// read: a device context of the library's own parts in file mode, on a clock
// that waits for nothing, so that each record's delay is time on that clock
// instead of time waited. The frames go through the library's replay reader
// and frame router, as its work loop hands them over; nothing is opened (no
// USB, no sockets, no work loop).
#include <cstdint>
#include <functional>
#include <string>

#include <kelo/kelodevice.h>

namespace kelodev {

struct DecodedRecord {
    double timeMs = 0;      // the recording's time: the sum of the delays so far
    uint64_t frame = 0;     // 1-based: the recording's frame that published it
    uint8_t kind = 0;       // that frame's kind (byte 0)
    const KeloData* record = nullptr;
};

struct DecodeResult {
    uint64_t frames = 0;    // frames handed to the library
    uint64_t records = 0;   // records it published
    uint64_t crcDrops = 0;  // frames the data check turned away
};

// Plays path through the library with the data check on or off; onRecord is
// called for every published record, on this thread.
DecodeResult decodeRecording(const std::string& path, bool dataCheck,
                             const std::function<void(const DecodedRecord&)>& onRecord);

}  // namespace kelodev
