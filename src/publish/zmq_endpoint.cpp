/*
 * Turns the bind address setting and a port into the endpoint text that libzmq takes.
 */
#include "publish/zmq_endpoint.h"

#include <fmt/format.h>

#include "base/kelo_config.h"

namespace kelo {

std::string configuredBindAddress() {
    std::optional<std::string> address = KeloConfig::instance().readString(configkey::kZmqBindAddress);
    return address && !address->empty() ? *address : std::string(kDefaultZmqBindAddress);
}

bool isIpv6Address(const std::string& address) { return address.find(':') != std::string::npos; }

std::string tcpEndpoint(const std::string& address, int port) {
    if (isIpv6Address(address) && address.front() != '[') return fmt::format("tcp://[{}]:{}", address, port);
    return fmt::format("tcp://{}:{}", address, port);
}

}  // namespace kelo
