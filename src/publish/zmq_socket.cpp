#include "publish/zmq_socket.h"

#include <algorithm>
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
        close();
        m_Socket = std::exchange(other.m_Socket, nullptr);
    }
    return *this;
}

void ZmqSocket::close() {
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
// takes its time, so that a loop around it never spins.
int pollFor(zmq_pollitem_t* items, int count, int timeoutMs) {
    const int ready = zmq_poll(items, count, timeoutMs);
    if (ready < 0 && zmq_errno() != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
    return ready;
}
}  // namespace

bool ZmqSocket::waitReadable(int timeoutMs) {
    zmq_pollitem_t item{m_Socket, 0, ZMQ_POLLIN, 0};
    return pollFor(&item, 1, timeoutMs) > 0 && (item.revents & ZMQ_POLLIN);
}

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

Readable waitReadable(ZmqSocket& first, ZmqSocket& second, int timeoutMs) {
    Readable readable;
    zmq_pollitem_t items[2] = {{first.get(), 0, ZMQ_POLLIN, 0}, {second.get(), 0, ZMQ_POLLIN, 0}};
    if (pollFor(items, 2, timeoutMs) <= 0) return readable;
    readable.first = (items[0].revents & ZMQ_POLLIN) != 0;
    readable.second = (items[1].revents & ZMQ_POLLIN) != 0;
    return readable;
}

bool ZmqSocket::sendNow(const void* data, size_t size) {
    return m_Socket && zmq_send(m_Socket, data, size, ZMQ_DONTWAIT) == int(size);
}

}  // namespace kelo
