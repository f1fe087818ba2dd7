#pragma once
// A network bridge for tests: datagrams from a socket of its own to a port
// on loopback (the library's receive port).
#include <cstddef>
#include <cstdint>

#include <netinet/in.h>

namespace kelo::test {

class LoopbackSender {
public:
    explicit LoopbackSender(int port);
    ~LoopbackSender();
    LoopbackSender(const LoopbackSender&) = delete;
    LoopbackSender& operator=(const LoopbackSender&) = delete;

    void send(const uint8_t* bytes, size_t length);
    template <typename Bytes>
    void send(const Bytes& bytes) {
        send(bytes.data(), bytes.size());
    }

private:
    int m_Socket;
    sockaddr_in m_To{};
};

}  // namespace kelo::test
