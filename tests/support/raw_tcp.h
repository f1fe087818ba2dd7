#pragma once
// A plain TCP socket on loopback, as a program that speaks no ZeroMQ has
// one: a listener holding a port, or a connection writing bytes of its own.
// Closed when destroyed.
#include <cstdint>
#include <string>

namespace kelo::test {

class RawTcpSocket {
public:
    RawTcpSocket() = default;
    ~RawTcpSocket();
    RawTcpSocket(RawTcpSocket&& other) noexcept;
    RawTcpSocket& operator=(RawTcpSocket&& other) noexcept;
    RawTcpSocket(const RawTcpSocket&) = delete;
    RawTcpSocket& operator=(const RawTcpSocket&) = delete;

    // Listening on 127.0.0.1:port; not valid() when the port cannot be bound.
    static RawTcpSocket listenOn(int port);
    // Connected to 127.0.0.1:port; not valid() when refused.
    static RawTcpSocket connectTo(int port);

    bool valid() const { return m_Handle != kNone; }
    // Hands bytes to the system (what it takes of them).
    void write(const std::string& bytes);
    // Reads what the peer sends (a greeting) until it closes the connection:
    // true then, false when waitMs pass first or the read fails.
    bool closedByThePeerWithin(int waitMs);
    void close();

private:
    static constexpr std::intptr_t kNone = -1;
    explicit RawTcpSocket(std::intptr_t handle) : m_Handle(handle) {}

    std::intptr_t m_Handle = kNone;  // the descriptor, or the SOCKET
};

}  // namespace kelo::test
