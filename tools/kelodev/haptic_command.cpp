// kelodev haptic left|right|both INTENSITY --ms N: haptic requests on the
// library's ROUTER socket, every 10 ms (the library ends a pulse stream 31 ms
// after the last request), for as long as asked; with --usb or --udp the
// library of this process sends the haptic frames itself, at the same pace.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <zmq.hpp>

#include "commands.h"
#include "kit_link.h"
#include "live_command.h"
#include "platform/port_manager.h"
#include "publish/zmq_messages.h"
#include "session.h"
#include "validators.h"
#include "zmq_client.h"

namespace kelodev {
namespace {
constexpr int kRequestEveryMs = 10;
// Requests still queued when the tool ends are given this long to leave.
constexpr int kLingerMs = 500;
// The first request waits this long for the connection to the library.
constexpr int kConnectWaitMs = 2000;

std::string gHand;
int gIntensity = 0;
int gDurationMs = 500;

// Calls send every 10 ms for the duration, the first time at once; the
// number of calls that succeeded.
template <typename Send>
uint64_t paced(Send&& send) {
    uint64_t sent = 0;
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::milliseconds(gDurationMs);
    for (auto next = start; next <= end && !interrupted(); next += std::chrono::milliseconds(kRequestEveryMs)) {
        std::this_thread::sleep_until(next);
        if (send()) ++sent;
    }
    return sent;
}

// The library of this process sends the haptic frames (1 left, 2 right).
void sendFromHere(const KitLinkOptions& options, CommandRoute route) {
    installInterruptHandler();
    KitLink link(options, route);
    bool refused = false;
    const uint64_t sent = paced([&] {
        bool ok = true;
        if (gHand != "right") ok = triggerHapticPulse(1, gIntensity) && ok;
        if (gHand != "left") ok = triggerHapticPulse(2, gIntensity) && ok;
        refused = refused || !ok;
        return ok;
    });
    std::fprintf(link.view(), "sent %llu haptic frames (%s %d) over %s\n", static_cast<unsigned long long>(sent),
                 gHand.c_str(), gIntensity, link.description().c_str());
    if (refused) fail("the library did not send every haptic frame over " + link.description() + " (its log says why)");
}
}  // namespace

void addHapticCommand(CLI::App& app) {
    auto* cmd = app.add_subcommand("haptic", "vibrate a hand controller through a running library's ROUTER socket, or from this process over USB or UDP");
    static ZmqTarget target;
    static KitLinkOptions direct;
    std::string& hand = gHand;
    int& intensity = gIntensity;
    int& durationMs = gDurationMs;
    cmd->add_option("hand", hand, "left, right or both")->required()->check(CLI::IsMember({"left", "right", "both"}));
    cmd->add_option("intensity", intensity, "0 … 255")->required()->check(numberWithin(0, 255, true, "0 … 255"));
    cmd->add_option("--ms", durationMs, "how long to vibrate, in milliseconds")
        ->capture_default_str()
        ->check(numberWithin(0, 3600000, true, "0 … 3600000"));
    addZmqTargetOptions(cmd, target, "ROUTER");
    addKitLinkOptions(cmd, direct, "through a running library's ROUTER socket (the default)");
    cmd->callback([] {
        if (const CommandRoute route = direct.route(CommandRoute::Zmq); route != CommandRoute::Zmq) {
            sendFromHere(direct, route);
            return;
        }
        const std::string& hand = gHand;
        const int intensity = gIntensity;
        const std::string endpoint = zmqEndpoint(target, kelo::kZmqReceivePortKey);
        installInterruptHandler();
        zmq::context_t context;
        zmq::socket_t dealer = connectDealer(context, endpoint, kLingerMs, kConnectWaitMs);

        kelo::ZmqMessage request{};
        if (hand != "right") request[kelo::kLeftIntensityByte] = uint8_t(intensity);
        if (hand != "left") request[kelo::kRightIntensityByte] = uint8_t(intensity);
        // The first request waits for the connection; the others never hold up the pace.
        if (!dealer.send(zmq::buffer(request), zmq::send_flags::none)) {
            std::fprintf(stderr, "kelodev: no library answers on %s\n", endpoint.c_str());
            throw CLI::RuntimeError(1);
        }
        uint64_t sent = 1;
        const auto start = std::chrono::steady_clock::now();
        const auto end = start + std::chrono::milliseconds(gDurationMs);
        for (auto next = start + std::chrono::milliseconds(kRequestEveryMs); next <= end && !interrupted();
             next += std::chrono::milliseconds(kRequestEveryMs)) {
            std::this_thread::sleep_until(next);
            if (dealer.send(zmq::buffer(request), zmq::send_flags::dontwait)) ++sent;
        }
        std::printf("sent %llu haptic requests (%s %d) to %s\n", static_cast<unsigned long long>(sent), hand.c_str(),
                    intensity, endpoint.c_str());
    });
}

}  // namespace kelodev
