// kelodev record: what arrives over USB or from a network bridge, written by
// the library's recorder while the live view shows it.
#include <cstdio>
#include <filesystem>
#include <string>

#include "commands.h"
#include "library_path.h"
#include "live_command.h"
#include "wire/imu_sidecar_record.h"
#include "wire/raw_record.h"
#include "writable_file.h"

namespace kelodev {
namespace {
constexpr uint64_t kRecordSize = kelo::kRawRecordSize;

// A size that cannot be read, as for a missing file, counts as 0, so the callers treat it like an
// empty file. The error_code overload keeps file_size from throwing.
uint64_t fileSize(const std::string& file) {
    std::error_code error;
    uint64_t size = std::filesystem::file_size(file, error);
    return error ? 0 : size;
}
}  // namespace

void addRecordCommand(CLI::App& app) {
    auto* cmd = app.add_subcommand("record", "record what arrives in the current mode (USB unless --udp)");
    static std::string file;
    static bool udp = false;
    static CommonOptions options;
    cmd->add_option("file", file, "recording to write")->required();
    cmd->add_flag("--udp", udp, "take frames from a network bridge instead of the USB receiver");
    addCommon(cmd, options);
    cmd->callback([] {
        const std::wstring widePath = libraryPathOrFail(file);
        const bool created = checkWritable(file, kPrivateFile);
        uint64_t seen = 0;
        {
            // The inner block ends the session, closes the device and destroys output before the
            // file is measured and the result is reported.
            LibraryOutput output(options.libraryOutput);
            startLibrary(options);
            if (udp) EnableUDPDateMode("");
            // The recorder is started before the library is opened, so that it is already in place
            // for the first frames.
            StartRecRawData(widePath.c_str());
            openLibrary(options);
            SessionOptions session = sessionOptions(options, output, std::string("record ") + (udp ? "udp" : "usb") + " -> " + file);
            session.link.kind = udp ? LinkKind::Udp : LinkKind::Usb;
            seen = runSession(session).records;
            CloseKeloDevice();
        }
        uint64_t bytes = fileSize(file);
        if (bytes == 0) {
            // An empty file of ours is no recording to keep.
            std::error_code ignored;
            if (created) std::filesystem::remove(file, ignored);
            fail("nothing was recorded to " + file + ": no frame arrived (the status line said why)" +
                 (created ? "; the empty file is removed" : ""));
        }
        // With --json the report goes to standard error, which keeps it out of the JSON on
        // standard output. The first count is the whole records that fit in the file's size, the
        // last is what the session counted, so the two are independent.
        std::fprintf(options.json ? stderr : stdout, "wrote %llu records (%llu bytes) to %s; %llu records seen\n",
                     static_cast<unsigned long long>(bytes / kRecordSize), static_cast<unsigned long long>(bytes),
                     file.c_str(), static_cast<unsigned long long>(seen));
        const std::string samples = kelo::imuSidecarPath(file);
        // A sidecar that is missing (size 0) or holds just its header has no samples and is passed
        // over. The comparison also keeps the unsigned subtraction below from wrapping around.
        if (const uint64_t sampleBytes = fileSize(samples); sampleBytes > kelo::kImuSidecarHeaderSize)
            std::fprintf(options.json ? stderr : stdout, "wrote %llu headset samples of the Air head to %s\n",
                         static_cast<unsigned long long>((sampleBytes - kelo::kImuSidecarHeaderSize) /
                                                         kelo::kImuSidecarSampleSize),
                         samples.c_str());
    });
}

}  // namespace kelodev
