#pragma once
// What `kelodev replay` checks in a recording before playing it, and the
// timed copy it plays when asked for another speed or rate.
#include <cstdint>
#include <string>
#include <vector>

namespace kelodev {

struct RecordingCheck {
    std::string error;                  // non-empty: nothing can be played
    std::vector<std::string> warnings;
    uint64_t records = 0;               // whole records up to the first without its mark
    // The bytes of a last record cut short after its mark: the library plays
    // it as one record more (its missing bytes those of the record before).
    uint64_t tailBytes = 0;
    bool allDelaysZero = false;         // made by the library: it plays as fast as it is read

    // What the library plays of the file: the whole records and a cut tail.
    uint64_t playedRecords() const { return records + (tailBytes > 0 ? 1 : 0); }
    uint64_t playedBytes() const;
};

// A 0x69 frame as the kit sends it plain: a device named in byte 2 and an
// intact CRC (enciphered, both look random).
bool looksPlainTrackingFrame(const uint8_t* frame);

// dataCheck: whether the library will decipher and CRC-check the frames.
RecordingCheck checkRecording(const std::string& path, bool dataCheck);

// checkRecording, with its warnings said on standard error; fails (exit 1)
// with the reason when the file cannot be played.
RecordingCheck checkBeforePlaying(const std::string& path, bool dataCheck);

// The longest delay a record holds (a signed byte of milliseconds): rates
// below 1000 / 127 records per second cannot be played.
constexpr int kLongestDelayMs = 127;
constexpr double kSlowestRateHz = 1000.0 / kLongestDelayMs;

struct TimedCopy {
    std::string error;         // "" when written
    uint64_t longerDelays = 0; // records that wanted more than the longest delay and got it
};

// The records of a copy: `count` of them from record `first` (the library
// has no way to start a file elsewhere than at its first record).
struct RecordRange {
    uint64_t first = 0;
    uint64_t count = UINT64_MAX;
};

// A copy of what the library plays of the file (check) with the delays
// rewritten: at `rateHz` records per second when > 0, else the recorded
// delays divided by `speed`. Only the records of `range` are copied.
TimedCopy writeTimedCopy(const std::string& from, const std::string& to, const RecordingCheck& check, double speed,
                         double rateHz, RecordRange range = {});

}  // namespace kelodev
