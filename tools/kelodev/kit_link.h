#pragma once
// Commands straight to the kit from this process: the library opened in USB
// mode or network mode (without ZeroMQ), until the receiver or the bridge is
// there to take a command, then closed again.
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "library_output.h"
#include "peer_setting.h"

namespace kelodev {

enum class CommandRoute { Zmq, Usb, Udp };

struct KitLinkOptions {
    bool usb = false, udp = false, zmq = false;
    std::string peer;
    double waitSeconds = 3;
    std::string libraryOutput;
    // The route the flags name; fallback when none is given.
    CommandRoute route(CommandRoute fallback) const;
};

// --usb, --udp [--peer IP], --zmq, --wait and --library-output.
void addKitLinkOptions(CLI::App* cmd, KitLinkOptions& o, const std::string& zmqText);

class KitLink {
public:
    // Opens the library in the route's mode (Usb or Udp) and waits up to
    // waitSeconds for what commands need: records from a receiver of the
    // kit, or from a bridge (commands go back to the one heard last). Fails
    // (exit 1) with the reason when they do not come.
    KitLink(const KitLinkOptions& options, CommandRoute route);
    ~KitLink();  // closes the library
    KitLink(const KitLink&) = delete;
    KitLink& operator=(const KitLink&) = delete;

    // "usb" or "udp to IP:PORT".
    const std::string& description() const { return m_Description; }
    std::FILE* view() const { return m_Output.view(); }

private:
    LibraryOutput m_Output;
    std::optional<PeerSetting> m_Peer;
    std::string m_Description;
};

}  // namespace kelodev
