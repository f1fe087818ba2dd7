// kelodev recenter [--usb|--udp] [--hand left|right|both]: the recenter
// position sent to the kit, as the library sends it after a double press of
// the recenter button: the head's position, for the hand that asks.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <kelo/kelodevice.h>

#include "commands.h"
#include "kit_link.h"
#include "live_command.h"
#include "wire/command_frames.h"

namespace kelodev {

void addRecenterCommand(CLI::App& app) {
    auto* cmd = app.add_subcommand(
        "recenter", "send the recenter position (the head's position) to the kit from this process over USB or UDP");
    static KitLinkOptions direct;
    static std::string hand = "both";
    cmd->add_option("--hand", hand, "the hand the recenter is for: left, right or both")
        ->capture_default_str()
        ->check(CLI::IsMember({"left", "right", "both"}));
    addKitLinkOptions(cmd, direct,
                      "through a running library: refused, its ZeroMQ sockets take no recenter (a double press "
                      "of the recenter button, or this command over --usb or --udp, recenters)");
    cmd->callback([] {
        const CommandRoute route = direct.route(CommandRoute::Usb);
        if (route == CommandRoute::Zmq)
            throw CLI::ValidationError("--zmq", "a running library takes no recenter over ZeroMQ (its sockets carry "
                                                "haptics, flags and custom messages): use --usb or --udp");
        KitLink link(direct, route);
        // The record the first frames have made: the head's position.
        const KELOVR::KVector3 head = GetData().head.position;
        for (int h : {1, 2}) {
            if ((h == 1 && hand == "right") || (h == 2 && hand == "left")) continue;
            // The devices take the record's depth negated as y and its height
            // as z, as the library's own recenter sends them.
            kelo::CommandFrame frame = kelo::recenterPositionFrame(h, head.x, -head.z, head.y);
            DevSendComand(frame.data());
        }
        std::fprintf(link.view(), "sent the recenter position (%.3f, %.3f, %.3f) m for %s over %s\n", double(head.x),
                     double(head.y), double(head.z), hand == "both" ? "both hands" : (hand + " hand").c_str(),
                     link.description().c_str());
    });
}

}  // namespace kelodev
