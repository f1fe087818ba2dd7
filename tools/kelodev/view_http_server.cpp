#include "view_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace kelodev {
namespace {
using Clock = std::chrono::steady_clock;

// A waiting connection looks at the stop flag this often.
constexpr std::chrono::milliseconds kPollSlice{100};
// Requests served on one connection before it is closed, as httplib's own
// connections do.
constexpr size_t kRequestsPerConnection = CPPHTTPLIB_KEEPALIVE_MAX_COUNT;
// A small send buffer (the kernel doubles it) keeps what a client that stops
// reading its event stream can leave queued to a few seconds of events, so
// the write bound drops it soon after it stops.
constexpr int kSendBufferBytes = 32 * 1024;

void addressOf(int (*query)(int, sockaddr*, socklen_t*), int fd, std::string& ip, int& port) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    ip.clear();
    port = 0;
    if (query(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        port = ntohs(v4.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        port = ntohs(v6.sin6_port);
    }
    ip = text;
}

// One connection's socket for httplib's request handling: reads end at the
// request's deadline, writes after the write bound, both at once when the
// server stops. Reads are buffered, as httplib takes the request line and
// the headers a byte at a time.
class BoundedSocketStream final : public httplib::Stream {
public:
    BoundedSocketStream(int fd, const std::atomic<bool>& stopping) : m_Fd(fd), m_Stopping(stopping) {}

    // Waits for the next request; its line and headers must then come in
    // within the request bound.
    bool awaitRequest() {
        if (m_Begin == m_End && !wait(POLLIN, Clock::now() + BoundedHttpServer::kIdleBound)) return false;
        m_ReadDeadline = Clock::now() + BoundedHttpServer::kRequestBound;
        return true;
    }

    // A request whose head did not come in time: httplib answers it 400, and
    // the connection ends there.
    bool requestTimedOut() const { return m_RequestTimedOut; }

    bool is_readable() const override { return m_Begin != m_End || waitToRead(); }
    bool is_writable() const override { return wait(POLLOUT, Clock::now() + BoundedHttpServer::kWriteBound); }

    ssize_t read(char* out, size_t size) override {
        while (m_Begin == m_End) {
            if (!waitToRead()) return -1;
            const ssize_t got = ::recv(m_Fd, m_Buffer.data(), m_Buffer.size(), MSG_DONTWAIT);
            if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            if (got <= 0) return got;
            m_Begin = 0;
            m_End = size_t(got);
        }
        const size_t taken = std::min(size, m_End - m_Begin);
        std::memcpy(out, m_Buffer.data() + m_Begin, taken);
        m_Begin += taken;
        return ssize_t(taken);
    }

    ssize_t write(const char* data, size_t size) override {
        for (;;) {
            if (!is_writable()) return -1;
            const ssize_t sent = ::send(m_Fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (sent < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            return sent;
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { addressOf(::getpeername, m_Fd, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { addressOf(::getsockname, m_Fd, ip, port); }
    socket_t socket() const override { return m_Fd; }

private:
    bool waitToRead() const {
        if (wait(POLLIN, m_ReadDeadline)) return true;
        m_RequestTimedOut = true;
        return false;
    }

    // True once the socket is ready for `events` (or has failed, which the
    // next call reports); false at the deadline or when the server stops.
    bool wait(short events, Clock::time_point deadline) const {
        for (;;) {
            if (m_Stopping) return false;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return false;
            pollfd entry{m_Fd, events, 0};
            const int ready = ::poll(&entry, 1, int(std::min(left, kPollSlice).count()));
            if (ready > 0) return true;
            if (ready < 0 && errno != EINTR) return false;
        }
    }

    int m_Fd;
    const std::atomic<bool>& m_Stopping;
    Clock::time_point m_ReadDeadline = Clock::now();
    mutable bool m_RequestTimedOut = false;
    std::array<char, 4096> m_Buffer{};
    size_t m_Begin = 0;
    size_t m_End = 0;
};
}  // namespace

BoundedHttpServer::BoundedHttpServer() {
    new_task_queue = [] { return new httplib::ThreadPool(kConnectionThreads); };
    set_payload_max_length(kMaxRequestBody);
}

bool BoundedHttpServer::process_and_close_socket(socket_t sock) {
    ::setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &kSendBufferBytes, sizeof kSendBufferBytes);
    BoundedSocketStream stream(sock, m_Stopping);
    bool served = false;
    for (size_t left = kRequestsPerConnection; left > 0 && stream.awaitRequest(); --left) {
        bool closed = false;
        served = process_request(stream, left == 1, closed, nullptr);
        if (!served || closed || stream.requestTimedOut()) break;
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return served;
}

}  // namespace kelodev
