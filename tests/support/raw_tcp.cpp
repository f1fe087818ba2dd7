/*
 * Passes a socket's handle from owner to owner, leaving kNone behind so that only the last one
 * closes it.
 */
#include "support/raw_tcp.h"

#include <utility>

namespace kelo::test {

RawTcpSocket::~RawTcpSocket() { close(); }

RawTcpSocket::RawTcpSocket(RawTcpSocket&& other) noexcept : m_Handle(std::exchange(other.m_Handle, kNone)) {}

RawTcpSocket& RawTcpSocket::operator=(RawTcpSocket&& other) noexcept {
    // Moving onto itself would otherwise close the handle.
    if (this != &other) {
        close();
        m_Handle = std::exchange(other.m_Handle, kNone);
    }
    return *this;
}

}  // namespace kelo::test
