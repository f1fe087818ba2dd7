#pragma once
// What the tool's ZeroMQ commands share: the host and port options, the port
// taken from the port configuration region when none is given, and the
// endpoint a client connects to.
#include <string>

#include <CLI/CLI.hpp>

namespace kelodev {

struct ZmqTarget {
    std::string host = "127.0.0.1";
    int port = 0;  // 0: from the port configuration region
};

// Adds --host and --port to cmd, naming the socket the port belongs to.
void addZmqTargetOptions(CLI::App* cmd, ZmqTarget& target, const std::string& socketName);

// "tcp://host:port" for the socket whose port key is portKey; throws
// CLI::ValidationError with a clear message when no port is known.
std::string zmqEndpoint(const ZmqTarget& target, const char* portKey);

}  // namespace kelodev
