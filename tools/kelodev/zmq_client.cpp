/*
 * Turns the host and port options into a tcp endpoint and opens a DEALER socket on it.
 */
#include "zmq_client.h"

#include "platform/port_manager.h"
#include "publish/zmq_endpoint.h"
#include "validators.h"

namespace kelodev {

void addZmqTargetOptions(CLI::App* cmd, ZmqTarget& target, const std::string& socketName) {
    cmd->add_option("--host", target.host, "machine the library runs on")->capture_default_str();
    cmd->add_option("--port", target.port, "the library's " + socketName + " port (default: the port configuration)")
        ->check(kPortNumber)
        ->default_str("the port configuration's");
}

std::string zmqEndpoint(const ZmqTarget& target, const char* portKey) {
    int port = target.port;
    // Port 0 stands for "not given": --port 5000 skips this lookup, while 0 takes the port stored
    // under portKey.
    if (port == 0) port = kelo::PortManager().GetPort(portKey);
    if (port == kelo::kNoPort)
        throw CLI::ValidationError("--port", std::string("no port given and ") + portKey +
                                                 " is not in the port configuration (kelodev ports show)");
    return kelo::tcpEndpoint(target.host, port);
}

zmq::socket_t connectDealer(zmq::context_t& context, const std::string& endpoint, int lingerMs, int connectWaitMs) {
    zmq::socket_t dealer(context, zmq::socket_type::dealer);
    dealer.set(zmq::sockopt::linger, lingerMs);
    // Set before connect(), since it governs connections made afterwards. Without it a send could
    // queue at once for an absent peer, and the send timeout would not notice.
    dealer.set(zmq::sockopt::immediate, 1);
    dealer.set(zmq::sockopt::sndtimeo, connectWaitMs);
    dealer.connect(endpoint);
    return dealer;
}

}  // namespace kelodev
