#include "recording_check.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "live_command.h"
#include "wire/crc8.h"
#include "wire/frame.h"
#include "wire/raw_record.h"

namespace kelodev {
namespace {
using kelo::kRawRecordHeader;
using kelo::kRawRecordMark;
using kelo::kRawRecordSize;
using kelo::RawRecord;

// Fraction of enciphered-looking frames above which the file is said to be enciphered.
constexpr double kEncipheredShare = 0.5;
}  // namespace

// A tracking frame as the kit sends it plain names a device in byte 2 and
// carries an intact CRC; enciphered, both look random.
bool looksPlainTrackingFrame(const uint8_t* frame) {
    uint8_t device = frame[kelo::wire::kDeviceByte];
    return device >= kelo::wire::kDeviceHead && device <= kelo::wire::kDeviceRight && kelo::frameIntact(frame);
}

RecordingCheck checkRecording(const std::string& path, bool dataCheck) {
    RecordingCheck check;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        check.error = path + ": " + std::strerror(errno);
        return check;
    }
    in.seekg(0, std::ios::end);
    const uint64_t size = uint64_t(in.tellg());
    in.seekg(0);
    if (size == 0) {
        check.error = path + " is empty: there is nothing to play";
        return check;
    }
    const std::string notARecording = path + " is not a raw-data recording: its first record has no 'W' mark";
    uint64_t tracking = 0, plain = 0, delays = 0;
    RawRecord record{};
    while (in.read(reinterpret_cast<char*>(record.data()), record.size())) {
        if (record[0] != kRawRecordMark) {
            if (check.records == 0) {
                check.error = notARecording;
                return check;
            }
            check.warnings.push_back("record " + std::to_string(check.records + 1) +
                                     " has no 'W' mark: playing stops there");
            break;
        }
        ++check.records;
        if (record[1] != 0) ++delays;
        const uint8_t* frame = record.data() + kRawRecordHeader;
        if (frame[0] == kelo::wire::kCurrentFrame) {
            ++tracking;
            if (looksPlainTrackingFrame(frame)) ++plain;
        }
    }
    const uint64_t tail = size % kRawRecordSize;
    // A record without its mark ended the loop with that record in record;
    // otherwise the short read of the tail left its bytes there.
    if (tail > 0 && uint64_t(in.gcount()) == tail && record[0] == kRawRecordMark) {
        check.tailBytes = tail;
        check.warnings.push_back("the last record is cut short (" + std::to_string(tail) + " of " +
                                 std::to_string(kRawRecordSize) + " bytes): it plays as one record more, with the "
                                 "missing bytes\n  of the record before it (the file was cut short)");
    } else if (tail > 0) {
        check.warnings.push_back(std::to_string(tail) + " bytes at the end are not a whole " +
                                 std::to_string(kRawRecordSize) + "-byte record\n  (the file was cut short, or is "
                                 "not a recording)");
    }
    if (check.playedRecords() == 0) {
        check.error = notARecording;
        return check;
    }
    check.allDelaysZero = delays == 0;
    if (tracking > 0) {
        bool enciphered = double(tracking - plain) / double(tracking) > kEncipheredShare;
        if (enciphered && !dataCheck)
            check.warnings.push_back("the frames look enciphered and the data check is off:\n  the poses shown will be "
                                     "garbage (add --data-check, with the sFrameKey setting)");
        if (!enciphered && dataCheck)
            check.warnings.push_back("the frames look plain and the data check is on:\n  deciphering them will fail "
                                     "the CRC check and drop them (leave out --data-check)");
    }
    return check;
}

uint64_t RecordingCheck::playedBytes() const { return records * kRawRecordSize + tailBytes; }

RecordingCheck checkBeforePlaying(const std::string& path, bool dataCheck) {
    RecordingCheck check = checkRecording(path, dataCheck);
    if (!check.error.empty()) fail(check.error);
    for (const std::string& warning : check.warnings) std::fprintf(stderr, "kelodev: warning: %s\n", warning.c_str());
    return check;
}

TimedCopy writeTimedCopy(const std::string& from, const std::string& to, const RecordingCheck& check, double speed,
                         double rateHz, RecordRange range) {
    TimedCopy copy;
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    if (!in || !out) {
        copy.error = "cannot write the timed copy " + to + ": " + std::strerror(errno);
        return copy;
    }
    // The fractions of a millisecond are carried over, so that the average
    // rate is the one asked for although each delay is whole milliseconds.
    double carried = 0;
    auto retimed = [&](int8_t recorded) {
        double wanted = rateHz > 0 ? 1000.0 / rateHz : double(recorded) / speed;
        double total = std::max(0.0, wanted) + carried;
        if (total > kLongestDelayMs + 0.5) {
            // What does not fit is lost, not carried into every later record.
            ++copy.longerDelays;
            total = kLongestDelayMs;
        }
        long delay = std::lround(total);
        carried = total - double(delay);
        return int8_t(delay);
    };
    const uint64_t played = check.playedRecords();
    const uint64_t first = std::min(range.first, played);
    const uint64_t end = first + std::min(range.count, played - first);
    in.seekg(std::streamoff(first * kRawRecordSize));
    RawRecord record{};
    for (uint64_t i = first; i < end; ++i) {
        // A cut tail is copied as cut: the library plays it alike.
        const size_t size = i < check.records ? record.size() : size_t(check.tailBytes);
        if (!in.read(reinterpret_cast<char*>(record.data()), std::streamsize(size))) break;
        if (size > 1) record[1] = uint8_t(retimed(int8_t(record[1])));  // a mark alone has no delay
        out.write(reinterpret_cast<const char*>(record.data()), std::streamsize(size));
    }
    out.flush();
    if (!out) copy.error = "cannot write the timed copy " + to;
    return copy;
}

}  // namespace kelodev
