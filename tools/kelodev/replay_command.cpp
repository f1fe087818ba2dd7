// kelodev replay / record / monitor: the library in each of its data modes,
// with the live view of what it decodes.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <optional>

#include "commands.h"
#include "validators.h"
#include "library_output.h"
#include "library_path.h"
#include "peer_setting.h"
#include "recording_check.h"
#include "wire/raw_record.h"
#include "session.h"
#include "zmq_monitor.h"

namespace kelodev {
namespace {
constexpr uint64_t kRecordSize = kelo::kRawRecordSize;

struct CommonOptions {
    double seconds = 0;
    bool dataCheck = false;
    bool publish = false;
    bool json = false;
    std::string libraryOutput;
};

void addCommon(CLI::App* cmd, CommonOptions& o) {
    cmd->add_option("--seconds", o.seconds, "stop after this many seconds (0: no limit)")->check(kNonNegative);
    cmd->add_flag("--data-check", o.dataCheck, "decipher and CRC-check frames (needs the sFrameKey setting)");
    cmd->add_flag("--publish", o.publish,
                  "also publish over ZeroMQ (ports from the port configuration), for monitor --zmq, haptic, send-msg");
    cmd->add_flag("--json", o.json, "one JSON line per refresh (10 a second): the whole record and the status");
    addLibraryOutputOption(cmd, o.libraryOutput);
}

void startLibrary(const CommonOptions& o) {
    installInterruptHandler();
    installFrameCounter();
    EnableDataCheck(o.dataCheck);
}

// Opens the library, with its ZeroMQ sockets when asked to publish.
void openLibrary(const CommonOptions& o) {
    if (!o.publish) {
        OpenKeloDeviceNoZMQ();
        return;
    }
    OpenKeloDevice();
    if (GetKeloError() != KVR_ERROR_NONE) {
        std::fprintf(stderr,
                     "kelodev: the ZeroMQ sockets could not be bound (are the three ports set and free? "
                     "kelodev ports show; devicelog.log and SocketPort*.txt say more)\n");
        CloseKeloDevice();
        throw CLI::RuntimeError(1);
    }
}

SessionOptions sessionOptions(const CommonOptions& o, const LibraryOutput& output, std::string source) {
    SessionOptions session;
    session.source = std::move(source);
    session.seconds = o.seconds;
    session.format = o.json ? ViewFormat::Json : ViewFormat::Table;
    session.out = output.view();
    return session;
}

// A temporary file removed at the end.
class TemporaryFile {
public:
    TemporaryFile() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kelodev-replay-XXXXXX").string();
        int fd = ::mkstemp(pattern.data());
        if (fd >= 0) {
            ::close(fd);
            m_Path = pattern;
        }
    }
    ~TemporaryFile() {
        std::error_code ignored;
        if (!m_Path.empty()) std::filesystem::remove(m_Path, ignored);
    }
    const std::string& path() const { return m_Path; }

private:
    std::string m_Path;
};

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "kelodev: %s\n", what.c_str());
    throw CLI::RuntimeError(1);
}

// The file can be written, checked before the library starts; true when the
// check created it (private, as the library creates a new recording).
bool checkWritable(const std::string& file) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const bool created = fd >= 0;
    if (!created && errno == EEXIST) fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) fail("cannot write " + file + ": " + std::strerror(errno));
    ::close(fd);
    return created;
}

uint64_t fileSize(const std::string& file) {
    std::error_code error;
    uint64_t size = std::filesystem::file_size(file, error);
    return error ? 0 : size;
}
}  // namespace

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
                double value = 0;
                if (!CLI::detail::lexical_cast(text, value)) return text + " is not a number";
                if (value == 0 || (value >= kSlowestRateHz && value <= 1000)) return {};
                return "must be 0 or 7.9 … 1000 records per second (a record holds at most a 127 ms delay), not " +
                       text;
            },
            "0 or 7.9 … 1000"));
    cmd->add_flag("--loop", loop, "start the file again at its end (until --seconds or Ctrl-C)");
    addCommon(cmd, options);
    cmd->callback([] {
        libraryPathOrFail(file);
        RecordingCheck check = checkRecording(file, options.dataCheck);
        if (!check.error.empty()) fail(check.error);
        for (const std::string& warning : check.warnings) std::fprintf(stderr, "kelodev: warning: %s\n", warning.c_str());
        if (check.allDelaysZero && rate == 0)
            std::fprintf(stderr, "kelodev: note: the recording has no delays (the library made it): it plays as fast "
                                 "as it is read; --rate 360 plays it at the kit's rate\n");
        TemporaryFile timed;
        std::string played = file;
        if (rate > 0 || speed != 1.0) {
            if (timed.path().empty()) fail("cannot create a temporary file for the timed copy");
            const TimedCopy copy = writeTimedCopy(file, timed.path(), check.records, speed, rate);
            if (!copy.error.empty()) fail(copy.error);
            if (copy.longerDelays > 0)
                std::fprintf(stderr, "kelodev: warning: %llu records wanted a delay over %d ms, the longest a record "
                                     "holds; they play at %d ms\n",
                             static_cast<unsigned long long>(copy.longerDelays), kLongestDelayMs, kLongestDelayMs);
            played = timed.path();
        }
        uint64_t seen = 0, passes = 1, drops = 0;
        std::optional<uint64_t> stuckAt;
        {
            LibraryOutput output(options.libraryOutput);
            startLibrary(options);
            EnalebFileDataMode(libraryPathOrFail(played).c_str());
            openLibrary(options);
            SessionOptions session = sessionOptions(options, output, "replay " + std::filesystem::path(file).filename().string());
            session.replay = true;
            session.expectedRecords = check.records;
            if (loop) session.loopFile = played;
            SessionResult result = runSession(session);
            seen = result.records;
            passes = result.passes;
            drops = result.crcDrops;
            stuckAt = result.stuckAt;
            CloseKeloDevice();
        }
        std::FILE* summary = options.json ? stderr : stdout;
        if (loop)
            std::fprintf(summary, "replayed %llu records of %llu in %llu passes\n", static_cast<unsigned long long>(seen),
                         static_cast<unsigned long long>(check.records), static_cast<unsigned long long>(passes));
        else
            std::fprintf(summary, "replayed %llu of %llu records\n", static_cast<unsigned long long>(seen),
                         static_cast<unsigned long long>(check.records));
        if (drops > 0)
            std::fprintf(summary, "%llu frames failed the check byte and were dropped (is sFrameKey the kit's key?)\n",
                         static_cast<unsigned long long>(drops));
        if (stuckAt)
            fail("the library stopped reading the file after " + std::to_string(*stuckAt) +
                 " bytes (its log, devicelog.log, says why)");
    });
}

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
        const bool created = checkWritable(file);
        uint64_t seen = 0;
        {
            LibraryOutput output(options.libraryOutput);
            startLibrary(options);
            if (udp) EnableUDPDateMode("");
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
        std::fprintf(options.json ? stderr : stdout, "wrote %llu records (%llu bytes) to %s; %llu records seen\n",
                     static_cast<unsigned long long>(bytes / kRecordSize), static_cast<unsigned long long>(bytes),
                     file.c_str(), static_cast<unsigned long long>(seen));
    });
}

void addMonitorCommand(CLI::App& app) {
    auto* cmd = app.add_subcommand("monitor",
                                   "show live tracking from a USB receiver, a network bridge or a running library");
    static bool usb = false;
    static bool udp = false;
    static std::string peer;
    static CommonOptions options;
    static ZmqMonitorOptions zmq;
    static CLI::Option* zmqOption = nullptr;
    auto* usbFlag = cmd->add_flag("--usb", usb, "read the USB receiver (the default)");
    auto* udpFlag = cmd->add_flag("--udp", udp, "read datagrams from a network bridge (port from the port configuration)")
                        ->excludes(usbFlag);
    addPeerOption(cmd, peer, udpFlag);
    zmqOption = cmd->add_option("--zmq", zmq.target.host,
                    "subscribe to the records a running library publishes on HOST (default 127.0.0.1)")
        ->expected(0, 1)
        ->default_str("127.0.0.1")
        ->excludes(usbFlag)
        ->excludes(udpFlag);
    cmd->add_option("--port", zmq.target.port, "with --zmq: the PUB port (default: the port configuration)")
        ->check(CLI::Range(1, 65535))
        ->default_str("the port configuration's")
        ->needs(zmqOption);
    addCommon(cmd, options);
    cmd->callback([] {
        if (zmqOption->count() > 0) {
            zmq.seconds = options.seconds;
            zmq.format = options.json ? ViewFormat::Json : ViewFormat::Table;
            runZmqMonitor(zmq);
            return;
        }
        LibraryOutput output(options.libraryOutput);
        startLibrary(options);
        // The sender filter is a setting: --peer sets it for the session and
        // puts back what was there; without --peer the setting stays in force.
        std::optional<PeerSetting> peerSetting;
        if (udp && !peer.empty()) peerSetting.emplace(peer);
        if (udp) EnableUDPDateMode("");
        openLibrary(options);
        SessionOptions session = sessionOptions(options, output, udp ? "udp" : "usb");
        session.link.kind = udp ? LinkKind::Udp : LinkKind::Usb;
        const auto start = std::chrono::steady_clock::now();
        const SessionResult result = runSession(session);
        CloseKeloDevice();
        std::fprintf(options.json ? stderr : output.view(), "monitored %s: %llu records in %.1f s\n", udp ? "udp" : "usb",
                     static_cast<unsigned long long>(result.records),
                     std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    });
}

}  // namespace kelodev
