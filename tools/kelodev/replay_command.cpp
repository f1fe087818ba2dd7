// kelodev replay / record / monitor: the library in each of its data modes,
// with the live view of what it decodes.
#include <cstdio>
#include <filesystem>
#include <string>

#include "commands.h"
#include "session.h"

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
};

void addCommon(CLI::App* cmd, CommonOptions& o) {
    cmd->add_option("--seconds", o.seconds, "stop after this many seconds (0: no limit)");
    cmd->add_flag("--data-check", o.dataCheck, "decipher and CRC-check frames (needs the sFrameKey setting)");
}

void startLibrary(const CommonOptions& o) {
    installInterruptHandler();
    installFrameCounter();
    EnableDataCheck(o.dataCheck);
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
        OpenKeloDeviceNoZMQ();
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
        OpenKeloDeviceNoZMQ();
        runSession({std::string("record ") + (udp ? "udp" : "usb") + " -> " + file, options.seconds, 10, 0});
        CloseKeloDevice();
    });
}

void addMonitorCommand(CLI::App& app) {
    auto* cmd = app.add_subcommand("monitor", "show live tracking from a USB receiver or a network bridge");
    static bool usb = false;
    static bool udp = false;
    static std::string peer;
    static CommonOptions options;
    auto* usbFlag = cmd->add_flag("--usb", usb, "read the USB receiver (the default)");
    cmd->add_flag("--udp", udp, "read datagrams from a network bridge (port from the port configuration)")
        ->excludes(usbFlag);
    cmd->add_option("--peer", peer, "with --udp: accept datagrams from this IPv4 address only");
    addCommon(cmd, options);
    cmd->callback([] {
        startLibrary(options);
        if (udp) {
            // The sender filter is a setting; an empty one accepts any bridge.
            SetConfig_String("sUdpPeerAddress", peer.c_str());
            EnableUDPDateMode("");
        }
        OpenKeloDeviceNoZMQ();
        runSession({udp ? "udp" : "usb", options.seconds, 10, 0});
        CloseKeloDevice();
    });
}

}  // namespace kelodev
