/*
 * Wraps libzmq sockets in an owner that closes them, and builds on it a receive that does not wait
 * for a message, a poll over several sockets and a wake-up between threads. The wrapper's own
 * calls check for a missing socket, so a failed creation shows up later as false, -1 or an empty
 * result. The wake-up sends an empty message through an in-process pair. The waiting thread polls
 * the pair's reader beside its own sockets and must then drain it, or the next poll returns at
 * once.
 */
#include "publish/zmq_socket.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <thread>
#include <cstring>
#include <utility>

#include <zmq.h>

namespace kelo {

ZmqSocket::ZmqSocket(void* context, int type) : m_Socket(context ? zmq_socket(context, type) : nullptr) {}

ZmqSocket::ZmqSocket(ZmqSocket&& other) noexcept : m_Socket(std::exchange(other.m_Socket, nullptr)) {}

ZmqSocket& ZmqSocket::operator=(ZmqSocket&& other) noexcept {
    if (this != &other) {
        // The socket already held has to be closed first, or overwriting the handle would leak it.
        close();
        m_Socket = std::exchange(other.m_Socket, nullptr);
    }
    return *this;
}

void ZmqSocket::close() {
    // The handle is cleared as it is handed over, so a second close, or the destructor after one,
    // does nothing.
    if (m_Socket) zmq_close(std::exchange(m_Socket, nullptr));
}

bool ZmqSocket::setInt(int option, int value) {
    return m_Socket && zmq_setsockopt(m_Socket, option, &value, sizeof value) == 0;
}

bool ZmqSocket::setInt64(int option, int64_t value) {
    return m_Socket && zmq_setsockopt(m_Socket, option, &value, sizeof value) == 0;
}

int ZmqSocket::bind(const std::string& endpoint) { return m_Socket ? zmq_bind(m_Socket, endpoint.c_str()) : -1; }

int ZmqSocket::connect(const std::string& endpoint) {
    return m_Socket ? zmq_connect(m_Socket, endpoint.c_str()) : -1;
}

namespace {
// A poll that fails at once (no socket, a context being torn down) still
// takes this long, so that a loop around it never spins.
constexpr int kFailedPollMs = 50;
constexpr size_t kMostPolled = 4;
}  // namespace

ReceivedMessage ZmqSocket::receive(size_t skipFrames, uint8_t* buffer, size_t capacity) {
    ReceivedMessage result;
    if (!m_Socket) return result;
    // Frames of one message arrive together: after the first, none blocks.
    for (bool more = true; more;) {
        zmq_msg_t frame;
        zmq_msg_init(&frame);
        const int flags = result.frames == 0 ? ZMQ_DONTWAIT : 0;
        if (zmq_msg_recv(&frame, m_Socket, flags) < 0) {
            zmq_msg_close(&frame);
            break;
        }
        result.received = true;
        // With skipFrames 1 and capacity 64, a message of 5 and 80 bytes gives frames 2 and
        // payloadSize 80, with 64 bytes copied. A message of one frame gives received but no
        // payload.
        if (result.frames == skipFrames) {
            result.hasPayload = true;
            result.payloadSize = zmq_msg_size(&frame);
            const size_t copied = std::min(result.payloadSize, capacity);
            if (copied > 0) std::memcpy(buffer, zmq_msg_data(&frame), copied);
        }
        ++result.frames;
        more = zmq_msg_more(&frame) != 0;
        zmq_msg_close(&frame);
    }
    return result;
}

unsigned waitReadable(std::initializer_list<ZmqSocket*> sockets, int timeoutMs) {
    std::array<zmq_pollitem_t, kMostPolled> items{};
    const size_t count = std::min(sockets.size(), items.size());
    std::transform(sockets.begin(), sockets.begin() + count, items.begin(),
                   [](ZmqSocket* socket) { return zmq_pollitem_t{socket->get(), 0, ZMQ_POLLIN, 0}; });
    const int ready = zmq_poll(items.data(), int(count), timeoutMs);
    if (ready < 0 && zmq_errno() != EINTR) {
        // The pause never exceeds the caller's time-out: 10 sleeps 10 ms, 200 sleeps 50 ms. The
        // unbounded value is -1, so it cannot go through the min.
        const int pauseMs = timeoutMs == kZmqWaitWithoutBound ? kFailedPollMs : std::min(timeoutMs, kFailedPollMs);
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
    unsigned readable = 0;
    if (ready <= 0) return readable;
    for (size_t i = 0; i < count; ++i)
        if (items[i].revents & ZMQ_POLLIN) readable |= 1u << i;
    return readable;
}

bool InprocPair::open(void* context, const char* endpoint) {
    reader = ZmqSocket(context, ZMQ_PAIR);
    writer = ZmqSocket(context, ZMQ_PAIR);
    // No linger: unsent wake-ups must not hold up the context's shutdown.
    reader.setInt(ZMQ_LINGER, 0);
    writer.setInt(ZMQ_LINGER, 0);
    if (reader.bind(endpoint) == 0 && writer.connect(endpoint) == 0) return true;
    const int error = zmq_errno();  // for the caller's log line
    close();
    // Closing the sockets may change errno, so the code of the call that failed is put back.
    errno = error;
    return false;
}

void InprocPair::close() {
    writer.close();
    reader.close();
}

// An empty message; a full queue drops it, and then the reader has plenty to wake for.
void ZmqWakeUp::wake() { m_Pair.writer.sendNow(nullptr, 0); }

void ZmqWakeUp::drain() {
    while (m_Pair.reader.receive(0, nullptr, 0).received) {
    }
}

bool ZmqSocket::sendNow(const void* data, size_t size) {
    return m_Socket && zmq_send(m_Socket, data, size, ZMQ_DONTWAIT) == int(size);
}

}  // namespace kelo
