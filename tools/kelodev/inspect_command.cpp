// kelodev inspect FILE [--json]: a recording summarised without playing it.
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "imu_sidecar_summary.h"
#include "live_command.h"
#include "recording_summary.h"

namespace kelodev {
namespace {
using nlohmann::json;

// Two hex digits with leading zeros, so the kinds line up in the text output: 7 gives "0x07". With
// the terminator that takes 5 of the 8 bytes.
std::string kindByteText(uint8_t kind) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", unsigned(kind));
    return text;
}

// An empty whole counts as 0 percent instead of dividing by zero; 45 of 60 gives 75.0.
double percentOf(uint64_t part, uint64_t whole) { return whole == 0 ? 0.0 : 100.0 * double(part) / double(whole); }

// Of the frames with a CRC to check: those it passes (deciphered with the key
// when enciphered); null when none has one.
json crcPassRate(const RecordingSummary& s) {
    // Frames without a CRC leave the denominator, as they can neither pass nor fail. With 100
    // tracking frames, 20 of them unchecked, 70 plain intact and 6 opened by the key, the rate is
    // 76 / 80 = 0.95. The subtraction is unsigned, so unchecked must not exceed trackingFrames.
    const uint64_t checked = s.trackingFrames - s.unchecked;
    if (checked == 0) return nullptr;
    return double(s.plainIntact + s.keyOpens) / double(checked);
}

// Of the headset sample file beside the recording: with present false, the
// other fields null.
json headsetSamplesJson(const ImuSidecarSummary& imu) {
    // A json null rather than a bare nullptr, so that both arms of the conditionals below have the
    // same type.
    const json none = nullptr;
    const json samples = imu.samples ? json(*imu.samples) : none;
    // Each value follows its own optional: a file with a foreign header still has its bytes, but
    // null samples, and a file with a header and no sample has samples 0 with null records and
    // times. accepted is null without a file, so that false always means a refusal. refusal is
    // null both for an absent and for an accepted file; accepted tells the two apart.
    return {{"file", imu.path},
            {"present", imu.present},
            {"bytes", imu.bytes ? json(*imu.bytes) : none},
            {"samples", samples},
            {"firstRecord", imu.first ? json(imu.first->record) : none},
            {"lastRecord", imu.last ? json(imu.last->record) : none},
            {"firstUs", imu.first ? json(imu.first->timeUs) : none},
            {"lastUs", imu.last ? json(imu.last->timeUs) : none},
            {"accepted", imu.present ? json(imu.accepted) : none},
            {"refusal", imu.refusal.empty() ? none : json(imu.refusal)}};
}

// Builds the object for --json from the same two summaries the text output uses. Values that do
// not apply are null and keep their keys, while a device without frames is left out of "sequences"
// altogether. Times of the recording are in milliseconds, those of the headset samples in
// microseconds.
json summaryJson(const std::string& file, const RecordingSummary& s, const ImuSidecarSummary& imu) {
    json kinds = json::array();
    for (const auto& [kind, count] : s.kinds)
        kinds.push_back({{"kind", kindByteText(kind)}, {"name", frameKindName(kind)}, {"records", count}});
    json devices = json::object();
    // The index pairs each count with its name in kSequenceDevices, so the two must keep the same
    // order and length.
    for (size_t i = 0; i < s.sequences.size(); ++i) {
        const SequenceCount& c = s.sequences[i];
        if (c.frames == 0) continue;
        devices[kSequenceDevices[i]] = {{"frames", c.frames}, {"gaps", c.gaps}, {"missing", c.missing}, {"repeats", c.repeats}};
    }
    const uint64_t enciphered = s.enciphered();
    // "enciphered" is a verdict on the recording as a whole and "encipheredFrames" a count. The
    // count adds the unchecked split halves, which are enciphered but have no CRC to show it: 30
    // found by CRC and 10 unchecked give 40.
    return {{"file", file},
            {"bytes", s.bytes},
            {"records", s.playedRecords()},
            {"wholeRecords", s.records},
            {"partialTailBytes", s.tailBytes},
            {"unmarkedRecord", s.unmarkedRecord ? json(*s.unmarkedRecord) : json(nullptr)},
            {"ignoredBytes", s.ignoredBytes},
            {"delays", s.anyDelay},
            {"firstMs", s.firstMs},
            {"lastMs", s.lastMs},
            {"durationMs", s.durationMs()},
            {"kinds", kinds},
            {"generations", s.generations()},
            {"layoutClass", s.layoutClass ? json(*s.layoutClass) : json(nullptr)},
            {"trackingFrames", s.trackingFrames},
            {"enciphered", s.mostlyEnciphered()},
            {"encipheredFrames", enciphered + s.unchecked},
            {"uncheckedFrames", s.unchecked},
            {"keyConfigured", s.keyConfigured},
            {"keyOpens", s.keyOpens},
            {"crcPassRate", crcPassRate(s)},
            {"sequences", devices},
            // Files that belong with the recording, beside it, each under its own key.
            {"companions", {{"imu", headsetSamplesJson(imu)}}}};
}

// Sample times are in microseconds: 2500000 gives 2.5.
double secondsOf(uint64_t us) { return double(us) / 1e6; }

// Puts one line together from the parts that are known, so the newline comes only after the last
// of them. A file that is no regular file shows just its path, and one with a header but no
// samples shows ": 0 samples" without a range. The verdict of the replay follows on a line of its
// own.
void printHeadsetSamples(const ImuSidecarSummary& imu) {
    if (!imu.present) {
        std::printf("  headset:     no sample file beside it (%s)\n", imu.path.c_str());
        return;
    }
    std::printf("  headset:     %s", imu.path.c_str());
    if (imu.bytes) std::printf(", %llu bytes", static_cast<unsigned long long>(*imu.bytes));
    if (imu.samples)
        std::printf(": %llu samples", static_cast<unsigned long long>(*imu.samples));
    if (imu.first && imu.last)
        std::printf(" for records %llu … %llu, %.3f s … %.3f s", static_cast<unsigned long long>(imu.first->record),
                    static_cast<unsigned long long>(imu.last->record), secondsOf(imu.first->timeUs),
                    secondsOf(imu.last->timeUs));
    std::printf("\n");
    if (imu.accepted)
        std::printf("               a replay uses them\n");
    else
        std::printf("               refused by the library: %s\n", imu.refusal.c_str());
}

// Prints the text form. Lines that have nothing to tell are left out, except that missing delays,
// missing tracking frames and a missing sample file are said outright.
void printSummary(const std::string& file, const RecordingSummary& s, const ImuSidecarSummary& imu) {
    std::printf("%s: %llu bytes, %llu records\n", file.c_str(), static_cast<unsigned long long>(s.bytes),
                static_cast<unsigned long long>(s.playedRecords()));
    if (s.anyDelay)
        std::printf("  time:        %.3f s … %.3f s, duration %.3f s\n", double(s.firstMs) / 1000.0,
                    double(s.lastMs) / 1000.0, double(s.durationMs()) / 1000.0);
    else
        std::printf("  time:        no delays (the library made it): the records carry no time\n");
    std::printf("  frame kinds:\n");
    for (const auto& [kind, count] : s.kinds)
        std::printf("    %s %-32s %llu\n", kindByteText(kind).c_str(), frameKindName(kind).c_str(),
                    static_cast<unsigned long long>(count));
    for (const std::string& generation : s.generations()) std::printf("  generation:  %s\n", generation.c_str());
    // Worded for the cipher line below, so that the count of opened frames says which key was
    // tried.
    const char* key = s.keyConfigured ? "the sFrameKey setting" : "the all-zero key (no sFrameKey setting)";
    const uint64_t enciphered = s.enciphered();
    if (s.unchecked > 0)
        std::printf("  cipher:      %llu split halves of layout class 2, enciphered; this class carries no CRC to "
                    "check the key with\n",
                    static_cast<unsigned long long>(s.unchecked));
    // When every tracking frame is unchecked the line above has said it all; the empty branch
    // keeps such a recording from reaching the next one and being called plain.
    if (s.trackingFrames == 0) {
        std::printf("  cipher:      no tracking frames\n");
    } else if (s.unchecked == s.trackingFrames) {
    } else if (enciphered == 0) {
        std::printf("  cipher:      plain, the CRC intact in all %llu tracking frames\n",
                    static_cast<unsigned long long>(s.trackingFrames));
    } else {
        // The percentage is of the enciphered frames alone, unlike crcPassRate in the JSON, which
        // counts plain ones too. With 50 plain intact frames and 50 enciphered, 25 of them opened,
        // this line says 50.0 % and the JSON 0.75.
        std::printf("  cipher:      %llu of %llu tracking frames enciphered; %s opens %llu of them (CRC pass "
                    "%.1f %%)\n",
                    static_cast<unsigned long long>(enciphered), static_cast<unsigned long long>(s.trackingFrames), key,
                    static_cast<unsigned long long>(s.keyOpens), percentOf(s.keyOpens, enciphered));
        // The hint comes when fewer than half open, compared in whole numbers: 4 of 9 gives 8 < 9
        // and prints it, 5 of 10 gives 10 < 10 and does not.
        if (s.keyOpens * 2 < enciphered)
            std::printf("               the key does not open them: is sFrameKey the kit's key?\n");
    }
    for (size_t i = 0; i < s.sequences.size(); ++i) {
        const SequenceCount& c = s.sequences[i];
        if (c.frames == 0) continue;
        std::printf("  sequence:    %-5s %llu frames, %llu gaps (%llu missing), %llu repeated\n", kSequenceDevices[i],
                    static_cast<unsigned long long>(c.frames), static_cast<unsigned long long>(c.gaps),
                    static_cast<unsigned long long>(c.missing), static_cast<unsigned long long>(c.repeats));
    }
    if (s.tailBytes > 0)
        std::printf("  tail:        the last record is cut short (%llu of 66 bytes): a replay plays it as one record "
                    "more\n",
                    static_cast<unsigned long long>(s.tailBytes));
    // Tests whether there is such a record, not its index, so an unmarked record 0 is reported as
    // well.
    if (s.unmarkedRecord)
        std::printf("  end:         record %llu has no 'W' mark: a replay stops there (%llu bytes after it unread)\n",
                    static_cast<unsigned long long>(*s.unmarkedRecord),
                    static_cast<unsigned long long>(s.ignoredBytes));
    // The files that belong with the recording, beside it, after the recording's own lines.
    printHeadsetSamples(imu);
}
}  // namespace

// The callback runs during parsing, after this function has returned, and CLI11 writes the options
// through references. Both variables are therefore static; locals would be gone by then.
void addInspectCommand(CLI::App& app) {
    auto* cmd = app.add_subcommand("inspect", "summarise a raw-data recording without playing it");
    static std::string file;
    static bool asJson = false;
    cmd->add_option("file", file, "recording to look at")->required()->check(CLI::ExistingFile);
    cmd->add_flag("--json", asJson, "one JSON object instead of the text");
    cmd->callback([] {
        const RecordingKey key = configuredRecordingKey();
        const RecordingSummary summary = summariseRecording(file, key.key, key.configured);
        // Must come before the sample file is looked at: summariseImuSidecar replays the recording
        // and expects a path already found to be one.
        if (!summary.error.empty()) fail(summary.error);
        const ImuSidecarSummary imu = summariseImuSidecar(file);
        if (asJson) std::printf("%s\n", summaryJson(file, summary, imu).dump().c_str());
        else printSummary(file, summary, imu);
    });
}

}  // namespace kelodev
