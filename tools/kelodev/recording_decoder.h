#pragma once
// Every record the library decodes from a recording, as fast as it can be
// read: a device context of the library's own parts in file mode, its work
// loop playing the file through the file link and the frame router as a
// replay does, on a clock that waits for nothing, so that each record's
// delay moves the clock on instead of being waited for. No receiver and no
// sockets are opened.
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

// Plays path through the library with the data check on or off, to its end
// (playedBytes: what a replay reads of it); onRecord is called for every
// published record, one at a time, on the library's work thread. Fails
// (exit 1) when the library stops reading before the end.
DecodeResult decodeRecording(const std::string& path, uint64_t playedBytes, bool dataCheck,
                             const std::function<void(const DecodedRecord&)>& onRecord);

}  // namespace kelodev
