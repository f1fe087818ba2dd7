/*
 * Gives tests a bare TCP listener or client on the loopback address through Winsock. listenOn and
 * connectTo both get their socket from startedSocket, and when a later step fails they close it
 * and return a default-constructed RawTcpSocket. On success the SOCKET travels as an integer
 * handle in the object, and close gives back both the socket and its Winsock start.
 */
#include "support/raw_tcp.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <utility>

namespace kelo::test {
namespace {
sockaddr_in loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(u_short(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// Winsock counts its starts: each socket holds one, let go when it closes.
SOCKET startedSocket() {
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return INVALID_SOCKET;
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) ::WSACleanup();
    return s;
}

void closeStarted(SOCKET s) {
    ::closesocket(s);
    ::WSACleanup();
}
}  // namespace

RawTcpSocket RawTcpSocket::listenOn(int port) {
    const SOCKET s = startedSocket();
    if (s == INVALID_SOCKET) return {};
    const sockaddr_in addr = loopback(port);
    if (::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 4) != 0) {
        closeStarted(s);
        return {};
    }
    return RawTcpSocket(std::intptr_t(s));
}

RawTcpSocket RawTcpSocket::connectTo(int port) {
    const SOCKET s = startedSocket();
    if (s == INVALID_SOCKET) return {};
    const sockaddr_in addr = loopback(port);
    if (::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return RawTcpSocket(std::intptr_t(s));
    closeStarted(s);
    return {};
}

void RawTcpSocket::write(const std::string& bytes) {
    if (valid() && !bytes.empty()) ::send(SOCKET(m_Handle), bytes.data(), int(bytes.size()), 0);
}

// Data from the peer is read and dropped; only an orderly close (recv gives 0) counts as true,
// while a reset gives false.
bool RawTcpSocket::closedByThePeerWithin(int waitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    char buffer[256];
    while (std::chrono::steady_clock::now() < deadline) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(SOCKET(m_Handle), &readable);
        // Waits at most 100 ms at a time so the deadline is looked at again: with waitMs 250 and a
        // silent peer, the third step ends near 300 ms.
        timeval step{0, 100000};
        if (::select(0, &readable, nullptr, nullptr, &step) <= 0) continue;
        const int n = ::recv(SOCKET(m_Handle), buffer, sizeof buffer, 0);
        if (n == 0) return true;
        if (n < 0) return false;
    }
    return false;
}

void RawTcpSocket::close() {
    // The handle becomes kNone before the socket is closed, so a second close does nothing.
    if (valid()) closeStarted(SOCKET(std::exchange(m_Handle, kNone)));
}

}  // namespace kelo::test
