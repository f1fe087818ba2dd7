// kelodev send-msg: custom messages on the library's DEALER socket (head-centre
// offset, ceiling mode, command text, heading offset), and `listen` for the
// messages the library sends itself (firmware update mask, heading offset).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include <zmq.hpp>

#include "commands.h"
#include "validators.h"
#include "publish/zmq_messages.h"
#include "session.h"
#include "platform/port_manager.h"
#include "wire/frame_fields.h"
#include "zmq_client.h"

namespace kelodev {
namespace {
// How long closing the socket may wait for messages not yet delivered. A command closes its socket
// right after sending, so without a linger the message could be lost.
constexpr int kLingerMs = 1000;
// A send waits this long for the connection to the library.
constexpr int kConnectWaitMs = 2000;
// The room left behind the type number at the front of a fixed-size message.
constexpr size_t kMaxTextBytes = kelo::kZmqMessageSize - kelo::kPayloadOffset;

// Shared by the subcommands: the parser fills it from --host and --port before a callback reads
// it.
ZmqTarget gTarget;

// Opens a context and a socket for this one message and closes them on return. The RuntimeError
// carries the exit code 1 out through CLI11.
void send(const kelo::ZmqMessage& message, const char* what) {
    const std::string endpoint = zmqEndpoint(gTarget, kelo::kCustomMsgPortKey);
    zmq::context_t context;
    zmq::socket_t dealer = connectDealer(context, endpoint, kLingerMs, kConnectWaitMs);
    // The result is an optional byte count: it is empty when the send timed out, while other
    // socket errors are thrown.
    if (!dealer.send(zmq::buffer(message), zmq::send_flags::none)) {
        std::fprintf(stderr, "kelodev: no library answers on %s\n", endpoint.c_str());
        throw CLI::RuntimeError(1);
    }
    std::printf("sent %s (type %u) to %s\n", what, kelo::messageType(message), endpoint.c_str());
}

// Starts from zeros, so payload bytes a command does not set go out as 0.
kelo::ZmqMessage typed(uint32_t type) {
    kelo::ZmqMessage m{};
    kelo::frame::putU32(m.data(), 0, type);
    return m;
}

// Text such as "nan" or "inf" can parse as a float, so the parser alone does not keep it out.
void requireFinite(float value, const char* name) {
    if (!std::isfinite(value)) throw CLI::ValidationError(name, "must be a finite number");
}

void describe(const uint8_t* m, size_t size) {
    if (size < kelo::kMessageTypeSize) {
        std::printf("message of %zu bytes\n", size);
        return;
    }
    const uint32_t type = kelo::frame::u32(m, 0);
    // The sizes are tested before the payload is read: 4 bytes of type and 4 of mask make 8, and
    // the heading message has one more byte at offset 8, hence 9. A shorter message of either type
    // falls through to the general line instead of being read past its end.
    if (type == kelo::eDevNeedUpdate && size >= 8) {
        std::printf("201 firmware update mask 0x%X\n", kelo::frame::u32(m, kelo::kPayloadOffset));
    } else if (type == kelo::eHeadingOffset && size >= 9) {
        std::printf("203 heading offset %.4f, optical heading %u\n", double(kelo::frame::f32(m, kelo::kPayloadOffset)),
                    unsigned(m[8]));
    } else {
        std::printf("type %u, %zu bytes\n", type, size);
    }
    // Shows a message at once even when stdout is a pipe or a file, where it would otherwise sit
    // in the buffer.
    std::fflush(stdout);
}
}  // namespace

void addSendMsgCommand(CLI::App& app) {
    auto* cmd = app.add_subcommand("send-msg", "send a custom message to a running library's DEALER socket");
    // Exactly one message kind per run.
    cmd->require_subcommand(1);
    // --host and --port may also follow the message's own arguments.
    cmd->fallthrough();
    addZmqTargetOptions(cmd, gTarget, "DEALER");

    static float center[3] = {0, 0, 0};
    auto* centerCmd = cmd->add_subcommand("center", "the head-centre offset in the head's frame, metres (type 100)");
    centerCmd->add_option("x", center[0], "metres")->required();
    centerCmd->add_option("y", center[1], "metres")->required();
    centerCmd->add_option("z", center[2], "metres")->required();
    centerCmd->callback([] {
        // All three are checked before the message is built, so a bad value sends nothing.
        for (float v : center) requireFinite(v, "center");
        kelo::ZmqMessage m = typed(kelo::eSetHmdCenter);
        // Three 4-byte floats side by side: x at the payload's start, y 4 bytes on and z 8 bytes
        // on.
        for (size_t i = 0; i < 3; ++i) kelo::frame::putF32(m.data(), kelo::kPayloadOffset + 4 * i, center[i]);
        send(m, "head-centre offset");
    });

    static std::string ceiling;
    auto* ceilingCmd = cmd->add_subcommand("ceiling", "the ceiling-mount flag (type 101)");
    ceilingCmd->add_option("state", ceiling, "on or off")->required()->check(CLI::IsMember({"on", "off"}));
    ceilingCmd->callback([] {
        kelo::ZmqMessage m = typed(kelo::eSetCellingMode);
        m[kelo::kPayloadOffset] = ceiling == "on" ? 1 : 0;
        send(m, "ceiling mode");
    });

    static std::string text;
    auto* commandCmd = cmd->add_subcommand("command", "a command text for the library's key-event listener (type 110)");
    commandCmd->add_option("text", text, "at most 60 bytes")->required();
    commandCmd->callback([] {
        // Counts bytes, not characters, so accented letters in UTF-8 use up more than one. The
        // check must precede the memcpy below, which would otherwise write past the message.
        if (text.size() > kMaxTextBytes)
            throw CLI::ValidationError("text", "is " + std::to_string(text.size()) + " bytes; at most 60 fit");
        kelo::ZmqMessage m = typed(kelo::eClientCommand);
        // No terminator is copied. A shorter text is followed by the zeros from typed(), but one
        // of the full length fills the payload to its last byte.
        std::memcpy(m.data() + kelo::kPayloadOffset, text.data(), text.size());
        send(m, "command text");
    });

    static float heading = 0;
    auto* headingCmd = cmd->add_subcommand("heading", "a heading offset for the Air head's next fusion step (type 111)");
    headingCmd->add_option("offset", heading, "degrees")->required();
    headingCmd->callback([] {
        requireFinite(heading, "offset");
        kelo::ZmqMessage m = typed(kelo::eSetHeadingOffset);
        kelo::frame::putF32(m.data(), kelo::kPayloadOffset, heading);
        send(m, "heading offset");
    });

    static double seconds = 10;
    auto* listenCmd = cmd->add_subcommand(
        "listen", "print what the library sends on its DEALER socket (it deals them out among its peers)");
    listenCmd->add_option("--seconds", seconds, "how long to listen")->capture_default_str()->check(kPositive);
    listenCmd->callback([] {
        const std::string endpoint = zmqEndpoint(gTarget, kelo::kCustomMsgPortKey);
        // Installed before connecting, so that Ctrl-C ends the loop below through interrupted()
        // and the count is still printed.
        installInterruptHandler();
        zmq::context_t context;
        zmq::socket_t dealer = connectDealer(context, endpoint, kLingerMs, kConnectWaitMs);
        // Taken after the connection is made, so the time spent connecting does not shorten the
        // listening.
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        uint64_t received = 0;
        while (!interrupted() && std::chrono::steady_clock::now() < end) {
            zmq::pollitem_t item{dealer.handle(), 0, ZMQ_POLLIN, 0};
            // Waits at most 100 ms at a time, so that an interrupt or the deadline is noticed soon
            // even when nothing arrives.
            if (zmq::poll(&item, 1, std::chrono::milliseconds(100)) <= 0) continue;
            // Empties the queue after one wake-up: a recv that does not wait returns an empty
            // result once nothing is left, and that ends the loop.
            for (zmq::message_t m; dealer.recv(m, zmq::recv_flags::dontwait); ++received)
                describe(static_cast<const uint8_t*>(m.data()), m.size());
        }
        std::printf("received %llu messages from %s\n", static_cast<unsigned long long>(received), endpoint.c_str());
    });
}

}  // namespace kelodev
