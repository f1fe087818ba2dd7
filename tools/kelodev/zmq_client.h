#pragma once
// What the tool's ZeroMQ commands share: the host and port options, the port
// taken from the port configuration region when none is given, and the
// endpoint a client connects to.
#include <string>

#include <CLI/CLI.hpp>
#include <zmq.hpp>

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

// A DEALER connected to endpoint that queues nothing before the connection
// stands, so that a library that is not there is reported rather than a
// message silently lost; a blocking send waits connectWaitMs for it.
zmq::socket_t connectDealer(zmq::context_t& context, const std::string& endpoint, int lingerMs, int connectWaitMs);

}  // namespace kelodev
