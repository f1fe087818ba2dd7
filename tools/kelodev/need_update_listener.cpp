/*
 * Keeps the newest need-update mask that arrives from a ZeroMQ endpoint. The constructor starts
 * run() on a thread that owns the context and the socket and stores the mask of a matching message
 * in an atomic. mask() reads that atomic from the caller's thread, and the destructor raises the
 * stop flag and joins.
 */
#include "need_update_listener.h"

#include <cstdio>

#include <zmq.hpp>

#include "wire/frame_fields.h"

namespace kelodev {
namespace {
constexpr uint32_t kNeedUpdateMessage = 201;
constexpr size_t kMessageSize = 64;
constexpr size_t kMaskOffset = 4;
constexpr int kReceiveTimeoutMs = 100;
}  // namespace

NeedUpdateListener::NeedUpdateListener(const std::string& host, int port) {
    if (port <= 0) return;
    m_Thread = std::thread(&NeedUpdateListener::run, this, "tcp://" + host + ":" + std::to_string(port));
}

NeedUpdateListener::~NeedUpdateListener() {
    m_Stop = true;
    if (m_Thread.joinable()) m_Thread.join();
}

std::optional<uint32_t> NeedUpdateListener::mask() const {
    const int64_t m = m_Mask.load();
    // The 64-bit value leaves -1 free for "nothing received yet", so even a mask of 0xFFFFFFFF is
    // returned as a value.
    if (m < 0) return std::nullopt;
    return uint32_t(m);
}

void NeedUpdateListener::run(std::string endpoint) {
    try {
        zmq::context_t context;
        zmq::socket_t socket(context, zmq::socket_type::dealer);
        socket.set(zmq::sockopt::linger, 0);
        // With nothing arriving, the loop looks at m_Stop again about every 100 ms; a receive
        // without a timeout could hang the destructor's join.
        socket.set(zmq::sockopt::rcvtimeo, kReceiveTimeoutMs);
        socket.connect(endpoint);
        while (!m_Stop) {
            zmq::message_t message;
            if (!socket.recv(message)) continue;
            const auto* bytes = static_cast<const uint8_t*>(message.data());
            if (message.size() == kMessageSize && kelo::frame::u32(bytes, 0) == kNeedUpdateMessage)
                m_Mask = int64_t(kelo::frame::u32(bytes, kMaskOffset));
        }
    } catch (const zmq::error_t& e) {
        std::fprintf(stderr, "kelodev: DEALER %s: %s\n", endpoint.c_str(), e.what());
    }
}

}  // namespace kelodev
