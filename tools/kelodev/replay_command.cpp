// kelodev replay: a recording played through the library in file mode, with
// the live view of what it decodes.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "commands.h"
#include "imu_sidecar_copy.h"
#include "library_path.h"
#include "live_command.h"
#include "recording_check.h"
#include "temporary_file.h"
#include "validators.h"

namespace kelodev {

// The option variables are static because CLI11 keeps references to them and runs the callback
// after this function has returned; that also lets the callback capture nothing.
void addReplayCommand(CLI::App& app) {
    auto* cmd = app.add_subcommand("replay", "play a raw-data recording through the library and show it live");
    static std::string file;
    static double speed = 1.0, rate = 0;
    static bool loop = false;
    static CommonOptions options;
    cmd->add_option("file", file, "recording to play")->required()->check(CLI::ExistingFile);
    cmd->add_option("--speed", speed, "play the recorded delays this many times faster")
        ->check(kPositive);
    cmd->add_option("--rate", rate,
                    "play at this many records per second whatever the recorded delays (a recording made by the "
                    "library has none: 0 plays it as fast as it is read)")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                // An empty string accepts the value. The lower bound follows from the longest
                // delay: 1000 / 127 is about 7.9 records per second. At the upper bound of 1000 a
                // delay is 1 ms, the smallest step a record can hold.
                const std::optional<double> value = finiteNumber(text);
                if (!value) return numberError(text, NumberKind::Real);
                if (*value == 0 || (*value >= kSlowestRateHz && *value <= 1000)) return {};
                return "must be 0 or 7.9 … 1000 records per second (a record holds at most a 127 ms delay), not " +
                       text;
            },
            "0 or 7.9 … 1000"));
    cmd->add_flag("--loop", loop, "start the file again at its end (until --seconds or Ctrl-C)");
    addCommon(cmd, options);
    cmd->callback([] {
        // The result is not used here: the call makes an unusable path fail before the file is
        // checked or copied.
        libraryPathOrFail(file);
        const RecordingCheck check = checkBeforePlaying(file, options.dataCheck);
        if (check.allDelaysZero && rate == 0)
            std::fprintf(stderr, "kelodev: note: the recording has no delays (the library made it): it plays as fast "
                                 "as it is read; --rate 360 plays it at the kit's rate\n");
        // Declared outside the library's block below, so the timed copy outlives the session that
        // plays it; the same goes for timedSamples.
        TemporaryFile timed("kelodev-replay");
        std::optional<SamplesBesideCopy> timedSamples;
        std::string played = file;
        // With the default speed and no rate, the recording itself is played and no copy is
        // written.
        if (rate > 0 || speed != 1.0) {
            if (timed.path().empty()) fail("cannot create a temporary file for the timed copy");
            const TimedCopy copy = writeTimedCopy(file, timed.path(), check, speed, rate);
            if (!copy.error.empty()) fail(copy.error);
            // Slowing down can ask for too much: at speed 0.5 a delay of 100 ms would have to
            // become 200, above the 127 a record holds. Such records play sooner than asked, so
            // this warns and goes on.
            if (copy.longerDelays > 0)
                std::fprintf(stderr, "kelodev: warning: %llu records wanted a delay over %d ms, the longest a record "
                                     "holds; they play at %d ms\n",
                             static_cast<unsigned long long>(copy.longerDelays), kLongestDelayMs, kLongestDelayMs);
            played = timed.path();
            timedSamples.emplace(file, played);
        }
        uint64_t seen = 0, passes = 1, drops = 0;
        std::optional<uint64_t> stuckAt;
        {
            // The order matters: the file mode is set between starting and opening the library, so
            // that it opens on the file. The results are copied out because the session and the
            // output end with this block, before the summary is printed.
            LibraryOutput output(options.libraryOutput);
            startLibrary(options);
            EnalebFileDataMode(libraryPathOrFail(played).c_str());
            openLibrary(options);
            SessionOptions session = sessionOptions(options, output, "replay " + std::filesystem::path(file).filename().string());
            session.replay = true;
            // Tells the session how many bytes make one pass, without anything after an unmarked
            // record.
            session.passBytes = check.playedBytes();
            // The file being played, not the original, so that later passes keep the chosen speed
            // or rate.
            if (loop) session.loopFile = played;
            SessionResult result = runSession(session);
            seen = result.records;
            passes = result.passes;
            drops = result.crcDrops;
            stuckAt = result.stuckAt;
            CloseKeloDevice();
        }
        // With --json the summary goes to stderr, which keeps these plain lines out of the JSON on
        // stdout.
        std::FILE* summary = options.json ? stderr : stdout;
        const std::string tail =
            check.tailBytes > 0 ? " (the last a partial tail of " + std::to_string(check.tailBytes) + " bytes)" : "";
        if (loop)
            std::fprintf(summary, "replayed %llu records of %llu%s in %llu passes\n",
                         static_cast<unsigned long long>(seen), static_cast<unsigned long long>(check.playedRecords()),
                         tail.c_str(), static_cast<unsigned long long>(passes));
        else
            std::fprintf(summary, "replayed %llu of %llu records%s\n", static_cast<unsigned long long>(seen),
                         static_cast<unsigned long long>(check.playedRecords()), tail.c_str());
        if (drops > 0)
            std::fprintf(summary, "%llu frames failed the check byte and were dropped (is sFrameKey the kit's key?)\n",
                         static_cast<unsigned long long>(drops));
        // Comes last so that the counts above are still printed before the command fails.
        if (stuckAt)
            fail("the library stopped reading the file after " + std::to_string(*stuckAt) +
                 " bytes (its log, devicelog.log, says why)");
    });
}

}  // namespace kelodev
