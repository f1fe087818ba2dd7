// kelodev monitor: live tracking from a USB receiver, a network bridge, or
// the records another process's library publishes.
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "commands.h"
#include "live_command.h"
#include "peer_setting.h"
#include "validators.h"
#include "zmq_monitor.h"

namespace kelodev {

// Registers the command; the work happens in the callback once parsing reaches it. With --zmq it
// hands over to runZmqMonitor and returns before the redirection and library opening below.
// Otherwise it opens the library, runs one session and closes it again.
void addMonitorCommand(CLI::App& app) {
    auto* cmd = app.add_subcommand("monitor",
                                   "show live tracking from a USB receiver, a network bridge or a running library");
    // These are static because CLI11 keeps references to them and the captureless callback reads
    // them after this function has returned.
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
        ->check(kPortNumber)
        ->default_str("the port configuration's")
        ->needs(zmqOption);
    addCommon(cmd, options);
    cmd->callback([] {
        // The test is on the count and not on the host, because --zmq may be given without a
        // value.
        if (zmqOption->count() > 0) {
            zmq.seconds = options.seconds;
            zmq.format = options.json ? ViewFormat::Json : ViewFormat::Table;
            runZmqMonitor(zmq);
            return;
        }
        // Declared first so that it is destroyed last: on return or on an exception, the peer
        // setting is dropped before standard output is put back.
        LibraryOutput output(options.libraryOutput);
        startLibrary(options);
        // The sender filter is a setting: --peer sets it for the session and
        // puts back what was there; without --peer the setting stays in force.
        std::optional<PeerSetting> peerSetting;
        if (udp && !peer.empty()) peerSetting.emplace(peer);
        // The mode has to be chosen before openLibrary. Without --udp no mode is set, which leaves
        // the USB receiver as the source.
        if (udp) EnableUDPDateMode("");
        openLibrary(options);
        SessionOptions session = sessionOptions(options, output, udp ? "udp" : "usb");
        session.link.kind = udp ? LinkKind::Udp : LinkKind::Usb;
        const auto start = std::chrono::steady_clock::now();
        const SessionResult result = runSession(session);
        CloseKeloDevice();
        // With --json the summary goes to standard error, so that the view's stream carries
        // nothing but JSON lines.
        std::fprintf(options.json ? stderr : output.view(), "monitored %s: %llu records in %.1f s\n", udp ? "udp" : "usb",
                     static_cast<unsigned long long>(result.records),
                     std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    });
}

}  // namespace kelodev
