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
    bool allDelaysZero = false;         // made by the library: it plays as fast as it is read
};

// dataCheck: whether the library will decipher and CRC-check the frames.
RecordingCheck checkRecording(const std::string& path, bool dataCheck);

// The longest delay a record holds (a signed byte of milliseconds): rates
// below 1000 / 127 records per second cannot be played.
constexpr int kLongestDelayMs = 127;
constexpr double kSlowestRateHz = 1000.0 / kLongestDelayMs;

struct TimedCopy {
    std::string error;         // "" when written
    uint64_t longerDelays = 0; // records that wanted more than the longest delay and got it
};

// A copy of the first `records` records with the delays rewritten: at `rateHz`
// records per second when > 0, else the recorded delays divided by `speed`.
TimedCopy writeTimedCopy(const std::string& from, const std::string& to, uint64_t records, double speed,
                         double rateHz);

}  // namespace kelodev
