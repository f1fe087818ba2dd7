#pragma once
// What `kelodev inspect` finds in a recording without playing it: one pass
// through the file in blocks, each frame looked at with the library's own
// cipher, CRC and layout-class code. Memory stays the same whatever the
// file's size; the pass ends where a replay would (the first record without
// its mark).
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "wire/xxtea.h"

namespace kelodev {

// The sequence numbers one device's frames carry.
struct SequenceCount {
    uint64_t frames = 0;   // frames whose sequence was read
    uint64_t gaps = 0;     // steps of more than one
    uint64_t missing = 0;  // numbers skipped in those steps (modulo 256)
    uint64_t repeats = 0;  // the same number twice in a row
};

struct RecordingSummary {
    std::string error;                // non-empty: not a recording (empty, unreadable, no first mark)
    uint64_t bytes = 0;               // the file's size
    uint64_t records = 0;             // whole records up to the first without its mark
    uint64_t tailBytes = 0;           // a last record cut short after its mark (the replay plays it)
    std::optional<uint64_t> unmarkedRecord;  // 1-based: the first record without its mark
    uint64_t ignoredBytes = 0;        // after the end the replay reaches
    // Times in ms since the replay opened: the sum of the delays up to a record.
    uint64_t firstMs = 0, lastMs = 0;
    bool anyDelay = false;            // false: made by the library, which records no delays
    std::map<uint8_t, uint64_t> kinds;  // frame kind (byte 0) → records
    // 0x69 frames by version byte, and whether any was the Air head's.
    std::map<uint8_t, uint64_t> currentVersions;
    uint64_t trackingFrames = 0;      // frames of the kinds that carry the tracking
    uint64_t plainIntact = 0;         // of them: plain, with an intact CRC
    uint64_t keyOpens = 0;            // of the others: intact after deciphering with the key
    uint64_t unchecked = 0;           // split halves of layout class 2: enciphered, no CRC to check
    bool keyConfigured = false;       // "sFrameKey" is set (else the all-zero key)
    std::optional<int> layoutClass;   // split frames: 1, 2, or 0 for an unknown firmware
    std::array<SequenceCount, 3> sequences{};  // head, left, right

    uint64_t playedRecords() const { return records + (tailBytes > 0 ? 1 : 0); }
    uint64_t playedBytes() const;
    uint64_t durationMs() const { return lastMs - firstMs; }
    // Enciphered frames with a CRC to check (unchecked ones aside).
    uint64_t enciphered() const { return trackingFrames - plainIntact - unchecked; }
    // Most tracking frames are not plain: the replay needs the data check.
    bool mostlyEnciphered() const;
    // "current (version 1)", "Air head (version 3)", "first generation: split frames", …
    std::vector<std::string> generations() const;
};

// The frame key the library would decipher with: the "sFrameKey" setting,
// else the all-zero key.
struct RecordingKey {
    kelo::xxtea::Key key{};
    bool configured = false;
};
RecordingKey configuredRecordingKey();

RecordingSummary summariseRecording(const std::string& path, const kelo::xxtea::Key& key, bool keyConfigured);

// "tracking (current protocol)", "split half A", … for a frame kind.
std::string frameKindName(uint8_t kind);

// The device names of RecordingSummary::sequences.
constexpr std::array<const char*, 3> kSequenceDevices = {"head", "left", "right"};

}  // namespace kelodev
