// kelodev export FILE --format csv|jsonl [--out F]: every record the library
// decodes from a recording, as fast as the file can be read.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "commands.h"
#include "export_rows.h"
#include "library_output.h"
#include "live_command.h"
#include "recording_decoder.h"
#include "recording_summary.h"
#include "wire/frame.h"
#include "writable_file.h"

namespace kelodev {
namespace {
// Rows are handed to the file in pieces of about this size.
constexpr size_t kWriteBytes = 1 << 20;

// Holds the same names as the --format check below: a name the check allows but this map lacks
// would make at() throw.
const std::map<std::string, ExportFormat> kFormats{{"csv", ExportFormat::Csv}, {"jsonl", ExportFormat::Jsonl}};

// The 0x69 frames are enciphered: the library must decipher them (the first
// generation's are deciphered whatever the check).
bool needsDataCheck(const RecordingSummary& s) {
    // A recording without such frames needs no check.
    const auto current = s.kinds.find(kelo::wire::kCurrentFrame);
    if (current == s.kinds.end()) return false;
    // True when more than half of these frames are not intact as plain text: of 100 frames, 49
    // plain ones leave 51, and 102 > 100 asks for the check; 50 plain ones do not. The subtraction
    // needs plainIntact to be no larger than the frame count.
    return (current->second - s.plainIntact) * 2 > current->second;
}

// The warnings go to standard error, since standard output may be carrying the rows.
void sayWhatIsLeftOut(const RecordingSummary& s) {
    if (s.unmarkedRecord)
        std::fprintf(stderr, "kelodev: warning: record %llu has no 'W' mark: the export stops there, as a replay does\n",
                     static_cast<unsigned long long>(*s.unmarkedRecord));
    if (s.tailBytes > 0)
        std::fprintf(stderr, "kelodev: warning: the last record is cut short (%llu of 66 bytes): the library plays it "
                             "as one record more\n",
                     static_cast<unsigned long long>(s.tailBytes));
}
}  // namespace

void addExportCommand(CLI::App& app) {
    auto* cmd = app.add_subcommand(
        "export", "decode every record of a recording through the library, without pacing, as CSV or JSON lines");
    // Static, because the callback captures nothing and reads them after this function has
    // returned. The "-" stands until --out replaces it.
    static std::string file, formatName, out = "-", libraryOutput;
    cmd->add_option("file", file, "recording to decode")->required()->check(CLI::ExistingFile);
    cmd->add_option("--format", formatName, "csv (a heading, then one row per record) or jsonl (one object a line)")
        ->required()
        ->check(CLI::IsMember({"csv", "jsonl"}));
    cmd->add_option("--out", out, "file to write the rows to (-: standard output)")->capture_default_str();
    addLibraryOutputOption(cmd, libraryOutput);
    cmd->callback([] {
        const RecordingKey key = configuredRecordingKey();
        const RecordingSummary summary = summariseRecording(file, key.key, key.configured);
        if (!summary.error.empty()) fail(summary.error);
        // Nothing but garbage would come out: said before anything is written.
        const uint64_t checked = summary.enciphered();
        // Fewer than half must open to be refused: of 100 frames, 49 fail and 50 pass, so a few
        // damaged frames do not stop an export. With no enciphered frames the key does not matter
        // and the test is skipped.
        if (checked > 0 && summary.keyOpens * 2 < checked)
            fail("the configured key does not open the frames of " + file + " (" + std::to_string(summary.keyOpens) +
                 " of " + std::to_string(checked) + " pass the CRC): is sFrameKey the kit's key? (kelodev inspect "
                 "shows the rest)");
        sayWhatIsLeftOut(summary);
        const bool toFile = out != "-";
        // Asked before the decoding starts, so that an unusable path is reported at once.
        if (toFile) checkWritable(out, kOrdinaryFile);
        const ExportFormat format = kFormats.at(formatName);
        DecodeResult result;
        std::string rows;
        bool written = true;
        {
            // Lives in a block of its own because target may be its view: all writing through
            // target ends before output is destroyed.
            LibraryOutput output(libraryOutput);
            // The deleter closes the file if an exception leaves the block; for standard output
            // the pointer is null and nothing is closed.
            std::unique_ptr<std::FILE, int (*)(std::FILE*)> opened(toFile ? std::fopen(out.c_str(), "w") : nullptr,
                                                                   &std::fclose);
            if (toFile && !opened) fail("cannot write " + out + ": " + std::strerror(errno));
            std::FILE* target = toFile ? opened.get() : output.view();
            // A short write is remembered in written and reported after the decoding. The buffer
            // is cleared even then, so that rows does not grow for the rest of the recording.
            auto flush = [&] {
                if (!rows.empty() && std::fwrite(rows.data(), 1, rows.size(), target) != rows.size()) written = false;
                rows.clear();
            };
            // Put in the buffer ahead of the first row, so it is written even if no record
            // follows. JSON lines have no heading.
            if (format == ExportFormat::Csv) rows = csvHeading();
            // The rows are made on the library's work thread, one record at a time.
            const auto addRow = [&](const DecodedRecord& record) {
                appendRow(format, record, rows);
                // Tested after a whole row was added, so the buffer can pass the limit by part of
                // one row, and no row is split between two flushes.
                if (rows.size() >= kWriteBytes) flush();
            };
            result = decodeRecording(file, summary.playedBytes(), needsDataCheck(summary), addRow);
            // Writes the rows left below the limit. rows and written have no lock, so this must
            // stay after decodeRecording has returned.
            flush();
            if (std::fflush(target) != 0) written = false;
            // release() comes first, so that the deleter does not close the file a second time.
            // The result counts because a write error can show itself only at the close.
            if (toFile && std::fclose(opened.release()) != 0) written = false;
        }
        if (!written) fail("cannot write " + (toFile ? out : std::string("standard output")) + ": " + std::strerror(errno));
        // Comes after the write test, so that a failed write is reported as such. A CSV file
        // already holds its heading by now.
        if (result.records == 0) {
            fail("the library decoded no record from " + std::to_string(result.frames) + " frames" +
                 (result.crcDrops > 0 ? " (" + std::to_string(result.crcDrops) +
                                            " failed the check byte: is sFrameKey the kit's key?)"
                                      : ""));
        }
        // On standard error, to keep this line out of rows sent to standard output.
        std::fprintf(stderr, "exported %llu records from %llu frames of %s to %s\n",
                     static_cast<unsigned long long>(result.records), static_cast<unsigned long long>(result.frames),
                     file.c_str(), toFile ? out.c_str() : "standard output");
        // Dropped frames beside decoded records are only reported; the export still succeeds.
        if (result.crcDrops > 0)
            std::fprintf(stderr, "%llu frames failed the check byte and were dropped (is sFrameKey the kit's key?)\n",
                         static_cast<unsigned long long>(result.crcDrops));
    });
}

}  // namespace kelodev
