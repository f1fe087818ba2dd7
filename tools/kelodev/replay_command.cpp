// kelodev replay / record / monitor: the library in each of its data modes,
// with the live view of what it decodes.
#include <cstdio>
#include <filesystem>
#include <string>

#include "commands.h"
#include "session.h"
#include "zmq_monitor.h"

namespace kelodev {
namespace {
constexpr uint64_t kRecordSize = 66;

std::wstring widen(const std::string& text) {
    // Paths given on the command line are UTF-8; the library takes wchar_t.
    std::wstring out;
    std::mbstate_t state{};
    const char* src = text.c_str();
    size_t n = std::mbsrtowcs(nullptr, &src, 0, &state);
    if (n == size_t(-1)) return std::wstring(text.begin(), text.end());
    out.resize(n);
    src = text.c_str();
    std::mbsrtowcs(out.data(), &src, n, &state);
    return out;
}

struct CommonOptions {
    double seconds = 0;
    bool dataCheck = false;
    bool publish = false;
};

void addCommon(CLI::App* cmd, CommonOptions& o) {
    cmd->add_option("--seconds", o.seconds, "stop after this many seconds (0: no limit)")->check(CLI::NonNegativeNumber);
    cmd->add_flag("--data-check", o.dataCheck, "decipher and CRC-check frames (needs the sFrameKey setting)");
    cmd->add_flag("--publish", o.publish,
                  "also publish over ZeroMQ (ports from the port configuration), for monitor --zmq, haptic, send-msg");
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
        throw CLI::RuntimeError(1);
    }
}
}  // namespace

void addReplayCommand(CLI::App& app) {
    auto* cmd = app.add_subcommand("replay", "play a raw-data recording through the library and show it live");
    static std::string file;
    static CommonOptions options;
    cmd->add_option("file", file, "recording to play")->required()->check(CLI::ExistingFile);
    addCommon(cmd, options);
    cmd->callback([] {
        startLibrary(options);
        uint64_t records = std::filesystem::file_size(file) / kRecordSize;
        std::wstring path = widen(file);
        EnalebFileDataMode(path.c_str());
        openLibrary(options);
        SessionOptions session;
        session.source = "replay " + std::filesystem::path(file).filename().string();
        session.seconds = options.seconds;
        session.replay = true;
        session.expectedRecords = records;
        uint64_t seen = runSession(session);
        CloseKeloDevice();
        std::printf("replayed %llu of %llu records\n", static_cast<unsigned long long>(seen),
                    static_cast<unsigned long long>(records));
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
        startLibrary(options);
        if (udp) EnableUDPDateMode("");
        std::wstring path = widen(file);
        StartRecRawData(path.c_str());
        openLibrary(options);
        runSession({std::string("record ") + (udp ? "udp" : "usb") + " -> " + file, options.seconds, 10, 0});
        CloseKeloDevice();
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
    cmd->add_option("--peer", peer, "with --udp: accept datagrams from this IPv4 address only");
    zmqOption = cmd->add_option("--zmq", zmq.target.host,
                    "subscribe to the records a running library publishes on HOST (default 127.0.0.1)")
        ->expected(0, 1)
        ->default_str("127.0.0.1")
        ->excludes(usbFlag)
        ->excludes(udpFlag);
    cmd->add_option("--port", zmq.target.port, "with --zmq: the PUB port (default: the port configuration)")
        ->check(CLI::Range(1, 65535));
    addCommon(cmd, options);
    cmd->callback([] {
        if (zmqOption->count() > 0) {
            zmq.seconds = options.seconds;
            runZmqMonitor(zmq);
            return;
        }
        startLibrary(options);
        if (udp) {
            // The sender filter is a setting; an empty one accepts any bridge.
            SetConfig_String("sUdpPeerAddress", peer.c_str());
            EnableUDPDateMode("");
        }
        openLibrary(options);
        runSession({udp ? "udp" : "usb", options.seconds, 10, 0});
        CloseKeloDevice();
    });
}

}  // namespace kelodev
