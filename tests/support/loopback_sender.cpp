/*
 * Opens one IPv4 datagram socket, fixes its destination to the given loopback port at
 * construction, and sends each buffer there as one datagram until the destructor closes the
 * socket.
 */
#include "support/loopback_sender.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kelo::test {

LoopbackSender::LoopbackSender(int port) : m_Socket(::socket(AF_INET, SOCK_DGRAM, 0)) {
    m_To.sin_family = AF_INET;
    m_To.sin_port = htons(uint16_t(port));
    m_To.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
}

LoopbackSender::~LoopbackSender() { ::close(m_Socket); }

void LoopbackSender::send(const uint8_t* bytes, size_t length) {
    ::sendto(m_Socket, bytes, length, 0, reinterpret_cast<const sockaddr*>(&m_To), sizeof m_To);
}

}  // namespace kelo::test
