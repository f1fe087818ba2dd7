/*
 * Sends a virtual kit's frames to a UDP address in real time and tallies what comes back.
 * runUdpBridge checks the address, opens one socket and shares it between two threads: the calling
 * thread paces and sends the frames, echo requests and reports, while a listener answers version
 * queries and sorts incoming datagrams. The tallies cross between them in Received, under its
 * mutex. At the end the listener is joined before the socket closes and the final totals are read.
 */
#include "udp_bridge.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include "session.h"
#include "validators.h"
#include "transport/headset_imu_sample.h"
#include "platform/port_manager.h"

namespace kelodev {
namespace {
constexpr uint8_t kEchoMark[4] = {0x15, 0x04, 0x20, 0x78};
constexpr size_t kEchoSize = 32;
constexpr uint32_t kHeadsetKind = 10;
// Kind (4 bytes), the raw head frame (64), then the inertial record (13 floats, 52 bytes): 120 in
// all.
constexpr size_t kHeadsetDatagramSize = 4 + 64 + 52;

sockaddr_in parseHostPort(const std::string& text) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon + 1 == text.size())
        throw CLI::ValidationError("--udp", "expected HOST:PORT, e.g. 127.0.0.1:9000");
    std::string host = text.substr(0, colon);
    // inet_pton reads only numeric addresses and looks up no names, hence the substitution.
    if (host == "localhost") host = "127.0.0.1";
    const std::string portText = text.substr(colon + 1);
    if (std::string error = numberError(portText, NumberKind::Whole); !error.empty())
        throw CLI::ValidationError("--udp", "port " + error);
    // numberError has already run this same conversion to int64_t, so its result needs no check.
    // The range test below must come before the narrowing to uint16_t.
    int64_t port = 0;
    CLI::detail::lexical_cast(portText, port);
    if (!kelo::isPortNumber(port))
        throw CLI::ValidationError("--udp", "port \"" + portText + "\" is not in " + std::to_string(kelo::kLowestPort) +
                                                " … " + std::to_string(kelo::kHighestPort));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1)
        throw CLI::ValidationError("--udp", "host \"" + host + "\" is not an IPv4 address or localhost");
    return addr;
}

// Expects at least 64 bytes in frame.bytes. t only shapes the made-up yaw rate of a pose head,
// which swings between -0.1 and 0.1.
std::vector<uint8_t> headsetDatagram(const kelo::sim::KitFrame& frame, double t) {
    std::vector<uint8_t> d(kHeadsetDatagramSize, 0);
    std::memcpy(d.data(), &kHeadsetKind, 4);
    std::memcpy(d.data() + 4, frame.bytes.data(), 64);
    // The Air head's own inertial sample; for a pose head: gravity on z, a
    // slow yaw rate, identity orientation. Sent in the bridge's own layout.
    HeadImuRecord sample{{0, 0, 9.806f, 0, 0, float(0.1 * std::sin(t)), 0, 0, 0, 1, 0, 0, 0}};
    if (frame.air) sample = frame.air->imu;
    const kelo::NetworkImuRecord record = kelo::NetworkImuRecord::fromSample(sample);
    // Offset 68 is the 4-byte kind plus the 64-byte frame; the values must fit the 52 bytes left.
    std::memcpy(d.data() + 68, record.values, sizeof record.values);
    return d;
}

// Written by the listener and read by the sending loop, so hold the mutex while both threads run.
// versions is a copy of the responder's counts, which lets the loop report them without touching
// the responder.
struct Received {
    std::mutex mutex;
    uint64_t commands = 0, haptics = 0, echoes = 0, other = 0;
    std::vector<uint8_t> lastCommand;
    kelo::sim::VersionResponder::Counts versions;
};

// Its own line, only once the library has asked: the report lines above keep
// the form scripts read.
void printVersionQueries(const kelo::sim::VersionResponder::Counts& c) {
    if (c.queries == 0) return;
    std::printf("bridge version queries %llu: %llu answered, %llu dropped\n", static_cast<unsigned long long>(c.queries),
                static_cast<unsigned long long>(c.answered), static_cast<unsigned long long>(c.dropped));
}

std::string hex(const std::vector<uint8_t>& bytes, size_t n) {
    std::string out;
    // Two hex digits, a space and the terminating null fill the four bytes exactly.
    char b[4];
    for (size_t i = 0; i < std::min(n, bytes.size()); ++i) {
        std::snprintf(b, sizeof b, "%02x ", bytes[i]);
        out += b;
    }
    return out;
}
}  // namespace

// seconds is measured on the kit's clock, which also paces the sending; an interrupt ends the run
// early but still goes through the orderly shutdown and the final report.
void runUdpBridge(kelo::sim::VirtualKit& kit, const std::string& hostPort, double seconds, bool bridgeRecords,
                  kelo::sim::VersionResponder& versions) {
    installInterruptHandler();
    // Parsed before the socket exists, so a bad address throws with nothing to close.
    sockaddr_in target = parseHostPort(hostPort);
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) throw CLI::RuntimeError("cannot create a UDP socket", 1);
    // recv gives up after 200000 µs (0.2 s), so the listener gets to look at running again even
    // when nothing arrives; without this the join at the end could wait forever.
    timeval timeout{0, 200000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    Received received;
    std::atomic<bool> running{true};
    std::thread listener([&] {
        uint8_t buffer[1500];
        while (running) {
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            // Covers the timeout as well as errors and empty datagrams.
            if (n <= 0) continue;
            std::vector<uint8_t> bytes(buffer, buffer + n);
            // The responder lives on this thread; the reply goes out at once,
            // as a device's would.
            std::optional<kelo::sim::Frame> reply = versions.answer(buffer, size_t(n));
            // The reply goes to the configured target, not to the query's sender, whose address
            // recv does not report.
            if (reply) {
                ::sendto(fd, reply->data(), reply->size(), 0, reinterpret_cast<sockaddr*>(&target), sizeof target);
            }
            std::lock_guard<std::mutex> lock(received.mutex);
            received.versions = versions.counts();
            // The order matters: the two-byte haptic test has to precede the command test, which
            // accepts 0xAA with any second byte and would count haptic frames as commands.
            // Answered version queries are sorted here too.
            if (size_t(n) == kEchoSize && std::memcmp(buffer, kEchoMark, 4) == 0) {
                ++received.echoes;
            } else if (n >= 2 && buffer[0] == 0xAA && buffer[1] == 0x66) {
                ++received.haptics;
            } else if (n >= 2 && (buffer[0] == 0xAA || buffer[0] == 0x20)) {
                ++received.commands;
                received.lastCommand = bytes;
                std::printf("command from the library (%zd bytes): %s\n", n, hex(bytes, 8).c_str());
            } else {
                ++received.other;
            }
        }
    });

    using Clock = std::chrono::steady_clock;
    auto start = Clock::now();
    uint64_t sent = 0, echoesSent = 0;
    // Starting at -1 lets an echo request go out at t = 0 (0 - -1 >= 1.0), whereas the first
    // report waits until t reaches 1.
    double lastEcho = -1, lastReport = 0;
    while (!interrupted()) {
        double t = kit.time();
        if (t >= seconds) break;
        // Sleeps until an absolute time, so the time spent sending does not add up to drift; a
        // loop that has fallen behind does not sleep until it has caught up.
        std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(t)));
        kelo::sim::KitFrame frame = kit.next();
        if (frame.device == kelo::sim::Device::Head) {
            auto datagram = headsetDatagram(frame, t);
            ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&target), sizeof target);
        } else if (bridgeRecords) {
            // Any device that is neither the head nor the left hand is encoded as the right hand.
            bool left = frame.device == kelo::sim::Device::LeftHand;
            auto record = kelo::sim::encodeBridgeRecord(left ? kelo::sim::kBridgeLeftHand : kelo::sim::kBridgeRightHand,
                                                        frame.truth, kit.controllerAt(frame.device, t), 0.0f);
            ::sendto(fd, record.data(), record.size(), 0, reinterpret_cast<sockaddr*>(&target), sizeof target);
        } else {
            ::sendto(fd, frame.bytes.data(), frame.bytes.size(), 0, reinterpret_cast<sockaddr*>(&target),
                     sizeof target);
        }
        ++sent;
        if (t - lastEcho >= 1.0) {
            lastEcho = t;
            uint8_t echo[kEchoSize] = {};
            std::memcpy(echo, kEchoMark, 4);
            // The running number sits in bytes 4 to 11, in host byte order, and the rest stays
            // zero. An answer is recognised by its size and mark alone; the number is not
            // compared.
            std::memcpy(echo + 4, &echoesSent, sizeof echoesSent);
            ::sendto(fd, echo, sizeof echo, 0, reinterpret_cast<sockaddr*>(&target), sizeof target);
            ++echoesSent;
        }
        if (t - lastReport >= 1.0) {
            lastReport = t;
            std::lock_guard<std::mutex> lock(received.mutex);
            std::printf("bridge t=%5.1fs sent %llu datagrams, echoes %llu/%llu answered, commands %llu, haptic %llu\n",
                        t, static_cast<unsigned long long>(sent), static_cast<unsigned long long>(received.echoes),
                        static_cast<unsigned long long>(echoesSent), static_cast<unsigned long long>(received.commands),
                        static_cast<unsigned long long>(received.haptics));
            printVersionQueries(received.versions);
            std::fflush(stdout);
        }
    }
    // Leaves time for answers to the last datagrams to be counted before the listener is told to
    // stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    running = false;
    // The join must come before the close, since the listener still uses fd. After it, received
    // and the responder can be read without the lock.
    listener.join();
    ::close(fd);
    std::printf("bridge done: %llu datagrams, %llu of %llu echoes answered, %llu commands, %llu haptic frames\n",
                static_cast<unsigned long long>(sent), static_cast<unsigned long long>(received.echoes),
                static_cast<unsigned long long>(echoesSent), static_cast<unsigned long long>(received.commands),
                static_cast<unsigned long long>(received.haptics));
    printVersionQueries(versions.counts());
}

}  // namespace kelodev
