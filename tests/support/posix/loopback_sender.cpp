/*
 * Provides datagram sockets on system-picked ports: one that sends to loopback and reads replies,
 * and one that just occupies a port. Both bind through the same helper, which reports port 0 on
 * failure. A further probe tries to bind a given port with SO_REUSEADDR and closes its socket
 * again, so it does not keep the port.
 */
#include "support/loopback_sender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kelo::test {
namespace {
// A datagram socket bound to port 0 of address; its port (0 when the bind
// failed).
uint16_t bindFree(int fd, in_addr_t address) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = address;
    socklen_t length = sizeof local;
    // Binding to port 0 lets the system choose; getsockname then writes the chosen port over the 0
    // in local.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return 0;
    return ntohs(local.sin_port);
}
}  // namespace

LoopbackSender::LoopbackSender(int port, const std::string& localAddress)
    : m_Socket(::socket(AF_INET, SOCK_DGRAM, 0)), m_Port(port) {
    in_addr address{};
    // Text that is not an IPv4 address skips the bind and leaves m_LocalPort at 0.
    if (::inet_pton(AF_INET, localAddress.c_str(), &address) == 1) m_LocalPort = bindFree(int(m_Socket), address.s_addr);
}

LoopbackSender::~LoopbackSender() { ::close(int(m_Socket)); }

bool LoopbackSender::sendTo(int port, const uint8_t* bytes, size_t length) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::sendto(int(m_Socket), bytes, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
           ssize_t(length);
}

std::vector<uint8_t> LoopbackSender::receive(int timeoutMs) {
    pollfd p{int(m_Socket), POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) != 1) return {};
    // A datagram longer than 2048 bytes is cut to that size, as recv drops the rest.
    std::vector<uint8_t> bytes(2048);
    const ssize_t n = ::recv(int(m_Socket), bytes.data(), bytes.size(), 0);
    // A failed read and a datagram of no bytes both come back empty, just like a timeout.
    bytes.resize(n > 0 ? size_t(n) : 0);
    return bytes;
}

UdpPortHolder::UdpPortHolder() : m_Socket(::socket(AF_INET, SOCK_DGRAM, 0)) {
    m_Port = bindFree(int(m_Socket), htonl(INADDR_ANY));
}

void UdpPortHolder::release() {
    if (m_Socket >= 0) ::close(int(m_Socket));
    // The destructor calls release() again; -1 keeps it from closing a descriptor number that may
    // by then belong to something else.
    m_Socket = -1;
}

bool bindsSharingTheAddress(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // The zeroed address is INADDR_ANY, which means every interface.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    ::close(fd);
    return bound;
}

std::string addressInUseText() { return "Address already in use"; }

}  // namespace kelo::test
