// The loopback bridge through Winsock. Every socket here starts Winsock for
// itself (the starts are counted) and lets it go when closed.
#include "support/loopback_sender.h"

#include <cerrno>

#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/datagram_socket.h"

namespace kelo::test {
namespace {
SOCKET socketOf(intptr_t value) { return SOCKET(value); }

intptr_t openSocket() {
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return intptr_t(INVALID_SOCKET);
    return intptr_t(::socket(AF_INET, SOCK_DGRAM, 0));
}

// The cleanup also runs for an invalid socket: where the start succeeded but socket() failed, that
// start would otherwise stay counted.
void closeSocket(intptr_t value) {
    if (socketOf(value) != INVALID_SOCKET) ::closesocket(socketOf(value));
    ::WSACleanup();
}

// Bound to port 0 of address; its port (0 when the bind failed).
uint16_t bindFree(intptr_t value, ULONG address) {
    // address is taken in network byte order and stored as it is. The port stays 0 from the
    // initialiser, which makes the system pick a free one; getsockname then tells which.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = address;
    int length = sizeof local;
    if (::bind(socketOf(value), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::getsockname(socketOf(value), reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return 0;
    return ntohs(local.sin_port);
}
}  // namespace

LoopbackSender::LoopbackSender(int port, const std::string& localAddress) : m_Socket(openSocket()), m_Port(port) {
    in_addr address{};
    // Text that is not a dotted IPv4 address skips the bind; the system then binds the socket at
    // its first send.
    if (::inet_pton(AF_INET, localAddress.c_str(), &address) == 1) m_LocalPort = bindFree(m_Socket, address.s_addr);
}

LoopbackSender::~LoopbackSender() { closeSocket(m_Socket); }

bool LoopbackSender::sendTo(int port, const uint8_t* bytes, size_t length) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::sendto(socketOf(m_Socket), reinterpret_cast<const char*>(bytes), int(length), 0,
                    reinterpret_cast<const sockaddr*>(&to), sizeof to) == int(length);
}

std::vector<uint8_t> LoopbackSender::receive(int timeoutMs) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socketOf(m_Socket), &readable);
    // Split into seconds and microseconds: 1500 ms becomes 1 s and 500000 us.
    timeval wait{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    // Winsock ignores the first argument. A timeout and a failed select both give an empty result.
    if (::select(0, &readable, nullptr, nullptr, &wait) != 1) return {};
    std::vector<uint8_t> bytes(2048);
    const int n = ::recv(socketOf(m_Socket), reinterpret_cast<char*>(bytes.data()), int(bytes.size()), 0);
    // A datagram over 2048 bytes makes recv fail on Winsock, so it comes back empty too, not cut
    // short.
    bytes.resize(n > 0 ? size_t(n) : 0);
    return bytes;
}

// Bound on every local address, so the port is taken for loopback and the other interfaces alike.
UdpPortHolder::UdpPortHolder() : m_Socket(openSocket()) { m_Port = bindFree(m_Socket, htonl(INADDR_ANY)); }

void UdpPortHolder::release() {
    if (m_Socket == intptr_t(INVALID_SOCKET)) return;
    closeSocket(m_Socket);
    // Marks the socket as gone, so a second release neither closes it again nor drops another
    // Winsock start.
    m_Socket = intptr_t(INVALID_SOCKET);
}

bool bindsSharingTheAddress(uint16_t port) {
    const intptr_t s = openSocket();
    // The option has to be set before the bind to count. On Windows it lets a bind succeed on a
    // port another socket holds, unless that one asked for exclusive use.
    const BOOL on = TRUE;
    ::setsockopt(socketOf(s), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    const bool bound = ::bind(socketOf(s), reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    // Closed before returning, so the probe itself does not keep the port.
    closeSocket(s);
    return bound;
}

// The library's own words for it: the system's text of WSAEADDRINUSE (Wine
// has none for the Winsock codes and gives the number).
std::string addressInUseText() { return platform::errorText(EADDRINUSE); }

}  // namespace kelo::test
