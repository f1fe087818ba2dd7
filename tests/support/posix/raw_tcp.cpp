/*
 * Opens loopback TCP sockets that listen or connect, and gives back an empty RawTcpSocket when
 * that fails, after closing the descriptor. Writing and closing do nothing on an empty one.
 */
#include "support/raw_tcp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <utility>

namespace kelo::test {
namespace {
sockaddr_in loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}
}  // namespace

RawTcpSocket RawTcpSocket::listenOn(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in addr = loopback(port);
    // Nothing here accepts: the system completes connections into the backlog by itself, so a peer
    // can connect and then hear nothing.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return {};
    }
    return RawTcpSocket(fd);
}

RawTcpSocket RawTcpSocket::connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in addr = loopback(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return RawTcpSocket(fd);
    ::close(fd);
    return {};
}

void RawTcpSocket::write(const std::string& bytes) {
    // One write only: the system may take fewer bytes, and the result is dropped on purpose.
    if (valid() && !bytes.empty()) (void)!::write(int(m_Handle), bytes.data(), bytes.size());
}

bool RawTcpSocket::closedByThePeerWithin(int waitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    char buffer[256];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd item{int(m_Handle), POLLIN, 0};
        // Waits in slices of 100 ms and checks the deadline between them: with waitMs = 250 and a
        // silent peer it returns after about 300 ms.
        if (::poll(&item, 1, 100) <= 0) continue;
        const ssize_t n = ::read(int(m_Handle), buffer, sizeof buffer);
        if (n == 0) return true;
        if (n < 0) return false;
    }
    return false;
}

void RawTcpSocket::close() {
    // The handle becomes kNone before the descriptor is closed, so a second close() does nothing.
    if (valid()) ::close(int(std::exchange(m_Handle, kNone)));
}

}  // namespace kelo::test
