#pragma once
// A network bridge for tests: datagrams from a socket of its own on a
// loopback address to a port on loopback (the library's receive port), and
// what comes back to it. Each system has its half (support/posix,
// support/win32).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelo::test {

class LoopbackSender {
public:
    // Sends to port; bound to a free port of localAddress (a loopback
    // address: 127.0.0.2 is another sender as far as the receiver can tell).
    explicit LoopbackSender(int port, const std::string& localAddress = "127.0.0.1");
    ~LoopbackSender();
    LoopbackSender(const LoopbackSender&) = delete;
    LoopbackSender& operator=(const LoopbackSender&) = delete;

    void send(const uint8_t* bytes, size_t length) { sendTo(m_Port, bytes, length); }
    template <typename Bytes>
    void send(const Bytes& bytes) {
        send(bytes.data(), bytes.size());
    }
    // True when the whole datagram went out.
    bool sendTo(int port, const uint8_t* bytes, size_t length);
    // One datagram within timeoutMs, or empty.
    std::vector<uint8_t> receive(int timeoutMs = 2000);
    // The port it is bound to (0 when the bind failed).
    uint16_t localPort() const { return m_LocalPort; }

private:
    intptr_t m_Socket;  // the system's socket
    int m_Port;
    uint16_t m_LocalPort = 0;
};

// A plain socket on a free port of every interface, as another process
// would hold it (no address sharing asked for).
class UdpPortHolder {
public:
    UdpPortHolder();
    ~UdpPortHolder() { release(); }
    UdpPortHolder(const UdpPortHolder&) = delete;
    UdpPortHolder& operator=(const UdpPortHolder&) = delete;

    // Closes the socket; the port is free again.
    void release();
    uint16_t port() const { return m_Port; }

private:
    intptr_t m_Socket;
    uint16_t m_Port = 0;
};

// True when a socket that asks to share the address (SO_REUSEADDR) binds
// port on every interface, as a careless program of the user would.
bool bindsSharingTheAddress(uint16_t port);

// The system's text for a bind refused because the address is in use, as
// the library's log lines give it.
std::string addressInUseText();

}  // namespace kelo::test
