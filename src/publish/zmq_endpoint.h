#pragma once
// TCP endpoints of the three sockets: the address the "sZmqBindAddress"
// setting names (local clients only unless it says otherwise), or the host a
// client connects to.
#include <string>

namespace kelo {

// Local clients only; "*" serves every interface of the machine.
constexpr const char* kDefaultZmqBindAddress = "127.0.0.1";
constexpr const char* kAllInterfaces = "*";

// The bind address from the settings; empty or absent gives the default.
std::string configuredBindAddress();

// An IPv6 literal (it holds a ':'), given with or without brackets.
bool isIpv6Address(const std::string& address);

// "tcp://address:port", with IPv6 literals in brackets. A port of -1 gives
// an endpoint that binds nowhere.
std::string tcpEndpoint(const std::string& address, int port);

}  // namespace kelo
