#pragma once
// The two ends of the frame-to-subscriber latency, shared by the ZeroMQ
// benchmark and the table: a probe that sends one UDP frame and times it
// until its subscriber holds a published record, and the baseline that does
// only the unavoidable work between the two (receive the datagram, send 322
// bytes on its own PUB socket).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <zmq.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "publish/zmq_kelo_data.h"

namespace kelo::bench {

inline sockaddr_in loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

inline std::string loopbackEndpoint(int port) { return "tcp://127.0.0.1:" + std::to_string(port); }

// A plain 0x69 right-controller frame with the given sequence number.
inline std::array<uint8_t, 64> plainControllerFrame(uint8_t sequence) {
    std::array<uint8_t, 64> f{};
    f[0] = 0x69;
    f[1] = 1;
    f[2] = 3;
    f[4] = sequence;
    f[8] = 0x20;
    f[9] = 0x4E;
    f[12] = 0x10;
    f[13] = 0x27;
    f[35] = 80;
    return f;
}

// Sends frames to a UDP port and times each one until the subscriber has a message.
class LatencyProbe {
public:
    using Clock = std::chrono::steady_clock;
    using FrameSource = std::function<std::array<uint8_t, 64>(uint8_t sequence)>;
    static constexpr int kReceiveTimeoutMs = 1000;

    LatencyProbe(zmq::context_t& context, int udpPort, int pubPort, FrameSource frames = plainControllerFrame)
        : m_Udp(::socket(AF_INET, SOCK_DGRAM, 0)),
          m_Target(loopback(udpPort)),
          m_Sub(context, zmq::socket_type::sub),
          m_Frames(std::move(frames)) {
        m_Sub.set(zmq::sockopt::subscribe, "");
        m_Sub.set(zmq::sockopt::linger, 0);
        m_Sub.connect(loopbackEndpoint(pubPort));
    }
    ~LatencyProbe() { ::close(m_Udp); }
    LatencyProbe(const LatencyProbe&) = delete;
    LatencyProbe& operator=(const LatencyProbe&) = delete;

    // One frame through; the latency in ns, or -1 when nothing arrived.
    int64_t once() {
        const auto frame = m_Frames(m_Sequence++);
        const auto start = Clock::now();
        ::sendto(m_Udp, frame.data(), frame.size(), 0, reinterpret_cast<const sockaddr*>(&m_Target), sizeof m_Target);
        zmq::message_t message;
        zmq::pollitem_t item{m_Sub.handle(), 0, ZMQ_POLLIN, 0};
        if (zmq::poll(&item, 1, std::chrono::milliseconds(kReceiveTimeoutMs)) <= 0) return -1;
        if (!m_Sub.recv(message, zmq::recv_flags::dontwait) || message.size() != kZmqKeloDataSize) return -1;
        const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
        // Anything else already queued would be timed as the next frame's.
        while (m_Sub.recv(message, zmq::recv_flags::dontwait)) {
        }
        return ns;
    }

    // Until the subscription stands (a PUB socket drops what it sends before).
    bool settle() {
        for (int i = 0; i < 200; ++i)
            if (once() >= 0) return true;
        return false;
    }

private:
    int m_Udp;
    sockaddr_in m_Target;
    zmq::socket_t m_Sub;
    FrameSource m_Frames;
    uint8_t m_Sequence = 0;
};

// The unavoidable work alone, on a thread of its own: a blocking receive of
// the datagram and a non-blocking send of 322 bytes on its own PUB socket.
class LatencyBaseline {
public:
    LatencyBaseline(zmq::context_t& context, int udpPort, int pubPort) : m_Pub(context, zmq::socket_type::pub) {
        m_Pub.set(zmq::sockopt::linger, 0);
        m_Pub.bind(loopbackEndpoint(pubPort));
        m_Udp = ::socket(AF_INET, SOCK_DGRAM, 0);
        const sockaddr_in addr = loopback(udpPort);
        ::bind(m_Udp, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
        // The receive wakes now and then to see the stop flag; a datagram
        // never waits for that.
        const timeval wake{0, 100000};
        ::setsockopt(m_Udp, SOL_SOCKET, SO_RCVTIMEO, &wake, sizeof wake);
        m_Thread = std::thread([this] { run(); });
    }
    ~LatencyBaseline() {
        m_Stop = true;
        m_Thread.join();
        ::close(m_Udp);
    }
    LatencyBaseline(const LatencyBaseline&) = delete;
    LatencyBaseline& operator=(const LatencyBaseline&) = delete;

private:
    void run() {
        std::array<uint8_t, 512> block{};
        ZmqKeloData record = initialZmqKeloData();
        while (!m_Stop) {
            const ssize_t n = ::recv(m_Udp, block.data(), block.size(), 0);
            if (n <= 0) continue;
            record.rightSequence = block[4];
            m_Pub.send(zmq::buffer(&record, sizeof record), zmq::send_flags::dontwait);
        }
    }

    zmq::socket_t m_Pub;
    int m_Udp = -1;
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
};

}  // namespace kelo::bench
