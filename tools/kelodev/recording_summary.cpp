/*
 * Scans a raw-data recording once and fills a RecordingSummary without playing it.
 * summariseRecording walks the fixed-size records, adds up their delays and hands the frame of a
 * whole record to FrameLook. That class counts the kind, opens a tracking frame with the key,
 * checks its CRC and passes an intact frame's sequence number to SequenceTracker. Frames must
 * arrive in file order, because the split layout class, the sequence steps and the times build on
 * what came before. The summary's own methods derive their answers from those counters, so they
 * are meant to be asked after the scan.
 */
#include "recording_summary.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "base/kelo_config.h"
#include "decode/split_frame_decoder.h"
#include "recording_check.h"
#include "wire/crc8.h"
#include "wire/frame.h"
#include "wire/frame_cipher.h"
#include "wire/frame_key.h"
#include "wire/raw_record.h"

namespace kelodev {
namespace {
using kelo::kRawRecordHeader;
using kelo::kRawRecordMark;
using kelo::kRawRecordSize;
namespace wire = kelo::wire;

// Read this many records at a time: one read call per block, the same
// memory for a file of any size.
constexpr size_t kBlockRecords = 4096;

// Where each kind keeps a device's sequence number (in the deciphered
// frame), as the decoders read it.
constexpr size_t kCurrentSequenceByte = 4;
constexpr size_t kHandFrameSequenceByte = 24;
constexpr size_t kSplitLeftSequenceByte = 36;   // first half
constexpr size_t kSplitRightSequenceByte = 14;  // second half
// The firmware version the second split half carries (bytes 21 .. 23).
constexpr size_t kSplitVersionByte = 21;
// Indexes into the summary's sequences and the tracker's arrays, in the order of kSequenceDevices.
// countSequence also gets them by subtracting wire::kDeviceHead from a device byte, so the two
// orders must stay the same.
constexpr size_t kHead = 0, kLeft = 1, kRight = 2;

bool isAirHeadVersion(uint8_t version) { return version == 2 || version == 3; }
bool isSplit(uint8_t kind) { return kind == wire::kSplitFirstHalf || kind == wire::kSplitSecondHalf; }

class SequenceTracker {
public:
    // The first number of a device sets the starting point and is neither a gap nor a repeat.
    void add(SequenceCount& count, size_t device, uint8_t sequence) {
        if (m_Seen[device]) {
            // The subtraction wraps modulo 256, so 255 followed by 0 is a normal step of 1. From
            // 254 to 1 the step is 3: one gap with two numbers missing (255 and 0). A loss of
            // exactly 256 frames looks like a repeat, and a number one back gives a step of 255.
            const uint8_t step = uint8_t(sequence - m_Last[device]);
            if (step == 0) ++count.repeats;
            else if (step > 1) {
                ++count.gaps;
                count.missing += step - 1u;
            }
        }
        ++count.frames;
        m_Seen[device] = true;
        m_Last[device] = sequence;
    }

private:
    std::array<uint8_t, 3> m_Last{};
    // Needed beside m_Last because 0 is a valid sequence number and cannot stand for "none yet".
    std::array<bool, 3> m_Seen{};
};

// Holds the summary and the key by reference, so both must outlive it.
class FrameLook {
public:
    FrameLook(RecordingSummary& summary, const kelo::xxtea::Key& key) : m_Summary(summary), m_Key(key) {}

    void add(const uint8_t* frame) {
        const uint8_t kind = frame[0];
        ++m_Summary.kinds[kind];
        // Kinds that carry no tracking are counted by kind and go no further.
        if (!wire::trackingCipherStart(kind)) return;
        ++m_Summary.trackingFrames;
        if (kind == wire::kCurrentFrame) ++m_Summary.currentVersions[frame[wire::kVersionByte]];
        // A 0x69 frame may come plain; the first generation's never do.
        const bool plain = kind == wire::kCurrentFrame && looksPlainTrackingFrame(frame);
        // Either way the work is done on a copy: the caller's buffer keeps the bytes as read, and
        // a cut last record is later laid over them.
        const kelo::Frame opened = plain ? copy(frame) : wire::decipheredCopy(frame, m_Key);
        if (kind == wire::kSplitSecondHalf && !m_Summary.layoutClass) {
            // The decoder takes the class from the first second half it meets.
            const uint8_t* v = opened.data() + kSplitVersionByte;
            // Set once and kept, even when it is 0 for an unknown firmware; later second halves do
            // not change it.
            m_Summary.layoutClass = kelo::SplitFrameDecoder::layoutClass(v[0], v[1], v[2]);
            if (m_Summary.layoutClass == 2) uncheckEarlierHalves();
        }
        // The second layout class carries neither a CRC the decoder checks
        // nor sequence numbers.
        if (isSplit(kind) && m_Summary.layoutClass == 2) {
            ++m_Summary.unchecked;
            return;
        }
        const bool intact = kelo::frameIntact(opened.data());
        if (plain) ++m_Summary.plainIntact;
        else if (intact) ++m_Summary.keyOpens;
        if (isSplit(kind)) {
            // Tallied apart from the summary so that uncheckEarlierHalves can take out exactly the
            // split halves and leave the other kinds' counts alone.
            ++m_SplitHalvesChecked;
            if (intact) ++m_SplitHalvesOpened;
        }
        // A frame that fails its CRC may hold any byte where the sequence number belongs, and
        // would show up as a false gap.
        if (intact) countSequence(opened.data());
    }

private:
    // The halves before the class was known were taken for class 1.
    void uncheckEarlierHalves() {
        // Runs before the second half that revealed class 2 is counted itself. With one first half
        // before it, checked and opened by the key, unchecked goes from 0 to 1 and keyOpens from 1
        // to 0; add() then raises unchecked to 2.
        m_Summary.unchecked += m_SplitHalvesChecked;
        m_Summary.keyOpens -= m_SplitHalvesOpened;
        m_Summary.sequences[kLeft] = m_Summary.sequences[kRight] = {};
        m_SplitHalvesChecked = m_SplitHalvesOpened = 0;
    }

    static kelo::Frame copy(const uint8_t* frame) {
        kelo::Frame f{};
        std::memcpy(f.data(), frame, f.size());
        return f;
    }

    void countSequence(const uint8_t* f) {
        auto add = [&](size_t device, size_t byte) { m_Sequences.add(m_Summary.sequences[device], device, f[byte]); };
        switch (f[0]) {
            case wire::kCurrentFrame: {
                // The Air head's frames carry optical data where the others count.
                const uint8_t device = f[wire::kDeviceByte];
                // The range check also protects the index: a device byte below the head's would
                // make the subtraction below negative.
                if (isAirHeadVersion(f[wire::kVersionByte]) || device < wire::kDeviceHead || device > wire::kDeviceRight)
                    return;
                add(device - wire::kDeviceHead, kCurrentSequenceByte);
                return;
            }
            case wire::kLeftHandFrame: add(kLeft, kHandFrameSequenceByte); return;
            case wire::kRightHandFrame: add(kRight, kHandFrameSequenceByte); return;
            case wire::kSplitFirstHalf: add(kLeft, kSplitLeftSequenceByte); return;
            case wire::kSplitSecondHalf: add(kRight, kSplitRightSequenceByte); return;
            default: return;
        }
    }

    RecordingSummary& m_Summary;
    const kelo::xxtea::Key& m_Key;
    SequenceTracker m_Sequences;
    uint64_t m_SplitHalvesChecked = 0, m_SplitHalvesOpened = 0;
};
}  // namespace

// Where a replay of the file ends: the cut tail counts with the bytes it has, not as a whole
// record.
uint64_t RecordingSummary::playedBytes() const { return records * kRawRecordSize + tailBytes; }

// enciphered() leaves the unchecked halves out, so they are added back here. Of 10 tracking frames
// with 4 plain, 6 * 2 > 10 holds; with 5 plain, 10 > 10 does not, so an even split is not
// "mostly".
bool RecordingSummary::mostlyEnciphered() const { return trackingFrames > 0 && (enciphered() + unchecked) * 2 > trackingFrames; }

// A recording can mix generations, so several lines may come back; versions are listed in
// ascending order, as the map keeps them.
std::vector<std::string> RecordingSummary::generations() const {
    std::vector<std::string> out;
    for (const auto& [version, count] : currentVersions)
        out.push_back(std::string(isAirHeadVersion(version) ? "Air head" : "current protocol") + " (version " +
                      std::to_string(version) + ")");
    // kinds includes a cut last record, so that record alone can add a generation to the list.
    auto has = [&](uint8_t kind) { return kinds.count(kind) > 0; };
    if (has(wire::kLeftHandFrame) || has(wire::kRightHandFrame)) out.push_back("first generation: hand frames");
    if (has(wire::kSplitFirstHalf) || has(wire::kSplitSecondHalf)) {
        std::string text = "first generation: split frames";
        // No class at all means that no second half was looked at; 0 means that one was, with an
        // unknown firmware version.
        if (layoutClass) text += *layoutClass == 0 ? ", layout class unknown" : ", layout class " + std::to_string(*layoutClass);
        out.push_back(text);
    }
    if (has(wire::kBridgeRecord)) out.push_back("network bridge records (their first 64 bytes)");
    return out;
}

std::string frameKindName(uint8_t kind) {
    switch (kind) {
        case wire::kLeftHandFrame: return "left hand (first generation)";
        case wire::kRightHandFrame: return "right hand (first generation)";
        case wire::kBridgeRecord: return "bridge record";
        case wire::kCurrentFrame: return "tracking (current protocol)";
        case wire::kSplitFirstHalf: return "split first half";
        case wire::kSplitSecondHalf: return "split second half";
        case wire::kFirstGenReply: return "first-generation reply";
        case wire::kCommandReply: return "command reply";
        case wire::kDevicesGone: return "devices gone";
        case wire::kNoticeC1:
        case wire::kNoticeC3:
        case wire::kNoticeC5: return "notice";
        case wire::kDevicesPresent: return "devices present";
        default: return "unknown";
    }
}

RecordingKey configuredRecordingKey() {
    kelo::KeloConfig& config = kelo::KeloConfig::instance();
    const auto text = config.readString(kelo::configkey::kFrameKey);
    // Without the setting, the all-zero key, without the library's warning.
    if (!text) return {};
    // A setting that is present but does not parse still goes through loadFrameKey, yet is
    // reported as not configured.
    return {kelo::loadFrameKey(config), kelo::parseFrameKey(*text).has_value()};
}

// Failures come back in error, not as exceptions. keyConfigured is merely passed on to the
// summary; the scan uses key either way.
RecordingSummary summariseRecording(const std::string& path, const kelo::xxtea::Key& key, bool keyConfigured) {
    RecordingSummary s;
    s.keyConfigured = keyConfigured;
    // A FIFO or a device would never end (and the library plays regular files only).
    std::error_code status;
    // A missing path passes this test on purpose: the fopen below then fails and errno supplies
    // the message.
    if (std::filesystem::exists(path, status) && !std::filesystem::is_regular_file(path, status)) {
        s.error = path + " is not a regular file: only files are recordings";
        return s;
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) {
        s.error = path + ": " + std::strerror(errno);
        return s;
    }
    if (std::fseek(file.get(), 0, SEEK_END) == 0) s.bytes = uint64_t(std::ftell(file.get()));
    std::rewind(file.get());
    if (s.bytes == 0) {
        s.error = path + " is empty: there is nothing in it";
        return s;
    }
    FrameLook look(s, key);
    const auto block = std::make_unique<uint8_t[]>(kBlockRecords * kRawRecordSize);
    kelo::RawRecord previous{};  // a cut record keeps the earlier bytes, as the replay does
    uint64_t timeMs = 0, consumed = 0;
    bool ended = false;
    while (!ended) {
        // The block is a whole number of records long, so a record does not straddle two reads,
        // and a short one can only come where the reading ends.
        const size_t got = std::fread(block.get(), 1, kBlockRecords * kRawRecordSize, file.get());
        if (got == 0) break;
        for (size_t at = 0; at < got && !ended; at += kRawRecordSize) {
            const uint8_t* r = block.get() + at;
            const size_t size = std::min(kRawRecordSize, got - at);
            if (r[0] != kRawRecordMark) {
                // records counts the whole ones before it, so after 5 good records this is 6.
                // consumed is not moved on, which puts this record and all that follows into
                // ignoredBytes.
                s.unmarkedRecord = s.records + 1;
                ended = true;
                break;
            }
            consumed += size;
            std::memcpy(previous.data(), r, size);
            // The delay is a signed byte: 0x05 adds 5 ms, while 0xFF is -1 and adds nothing. A
            // tail may consist of the mark alone, hence the size test.
            if (size > 1) timeMs += uint64_t(std::max(0, int(int8_t(r[1]))));
            if (size > 1 && r[1] != 0) s.anyDelay = true;
            // Must come before records is raised. The first record's own delay goes into firstMs,
            // so delays of 5, 10 and 10 give firstMs 5, lastMs 25 and a duration of 20 ms.
            if (s.playedRecords() == 0) s.firstMs = timeMs;
            s.lastMs = timeMs;
            if (size == kRawRecordSize) {
                look.add(previous.data() + kRawRecordHeader);
                ++s.records;
            } else {
                // Its frame mixes bytes of two: counted, not looked into.
                ++s.kinds[previous[kRawRecordHeader]];
                s.tailBytes = size;
            }
        }
    }
    s.ignoredBytes = s.bytes - consumed;
    if (s.playedRecords() == 0) s.error = path + " is not a raw-data recording: its first record has no 'W' mark";
    return s;
}

}  // namespace kelodev
