/*
 * Opens the library in the mode of the chosen route, then polls its link counters and the count of
 * frames until a command can be sent or the wait runs out. The constructor either returns with the
 * library open and a description set, or fails with a reason. The frame counter and the network
 * mode are set up before the library opens.
 */
#include "kit_link.h"

#include <chrono>
#include <thread>

#include <kelo/kelodevice.h>

#include "frame_counter.h"
#include "hid_nodes.h"
#include "link_status.h"
#include "live_command.h"
#include "platform/port_manager.h"
#include "validators.h"

namespace kelodev {
namespace {
constexpr auto kLookEvery = std::chrono::milliseconds(20);
}  // namespace

// The flags exclude each other on the command line, so the order of the tests matters only for
// options filled in by code, where usb wins.
CommandRoute KitLinkOptions::route(CommandRoute fallback) const {
    if (usb) return CommandRoute::Usb;
    if (udp) return CommandRoute::Udp;
    if (zmq) return CommandRoute::Zmq;
    return fallback;
}

void addKitLinkOptions(CLI::App* cmd, KitLinkOptions& o, const std::string& zmqText) {
    auto* usb = cmd->add_flag("--usb", o.usb, "send it from this process over the USB receiver (the library opened in USB mode)");
    auto* udp = cmd->add_flag("--udp", o.udp,
                              "send it from this process to the network bridge (the library opened in network mode, "
                              "ReceiveDataPort from the port configuration; it answers the bridge it hears)");
    auto* zmq = cmd->add_flag("--zmq", o.zmq, zmqText);
    // An exclusion works both ways in CLI11, so naming each of the three pairs once is enough.
    usb->excludes(udp)->excludes(zmq);
    udp->excludes(zmq);
    addPeerOption(cmd, o.peer, udp);
    cmd->add_option("--wait", o.waitSeconds,
                    "with --usb or --udp: how long to wait for the receiver's records or the bridge's first datagram")
        ->capture_default_str()
        ->check(numberWithin(0, 60, false, "more than 0, at most 60"));
    addLibraryOutputOption(cmd, o.libraryOutput);
}

// m_Output is the first member and so is set up before the library is opened.
KitLink::KitLink(const KitLinkOptions& options, CommandRoute route) : m_Output(options.libraryOutput) {
    installFrameCounter();
    if (route == CommandRoute::Udp) {
        const int port = kelo::PortManager().GetPort(kelo::kReceiveDataPortKey);
        if (port == kelo::kNoPort)
            fail("no ReceiveDataPort in the port configuration (kelodev ports set ReceiveDataPort=9000)");
        // Kept in a member, so the setting lasts as long as the link.
        if (!options.peer.empty()) m_Peer.emplace(options.peer);
        EnableUDPDateMode("");
    }
    OpenKeloDeviceNoZMQ();
    // The deadline is tested after the link is, so even a very short wait gets one look.
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(options.waitSeconds);
    for (;;) {
        KeloLinkCounters counters{};
        KeloGetLinkCounters(&counters);
        // Records too: the command may need what they say (the head's position).
        if (route == CommandRoute::Udp && counters.udpPeerAddress != 0 && framesSeen() > 0) {
            m_Description = "udp to " + endpointText(counters.udpPeerAddress, counters.udpPeerPort);
            return;
        }
        if (route == CommandRoute::Usb && framesSeen() > 0) {
            m_Description = "usb";
            return;
        }
        if (std::chrono::steady_clock::now() >= end) break;
        std::this_thread::sleep_for(kLookEvery);
    }
    // The destructor does not run for an object whose constructor fails, so the library has to be
    // closed here.
    CloseKeloDevice();
    if (route == CommandRoute::Udp) {
        KeloLinkCounters counters{};
        KeloGetLinkCounters(&counters);
        fail("no bridge heard on udp :" + std::to_string(kelo::PortManager().GetPort(kelo::kReceiveDataPortKey)) +
             (counters.udpBoundPort == 0 ? " (the port is not bound: another process holds it)" : "") +
             "; the command goes to the bridge that sends datagrams");
    }
    fail(usbText(usbPresence(), false) + ": no records from a receiver of the kit (kelodev probe says why)");
}

// The body runs before the members are destroyed: the library closes while the peer setting and
// the output are still in place.
KitLink::~KitLink() { CloseKeloDevice(); }

}  // namespace kelodev
