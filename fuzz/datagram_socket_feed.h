/*
 * Joins a fuzz target and the receiver under test through one shared DatagramFeed. The target
 * pushes datagrams onto the queue, receive() takes them from the front in the same order, and
 * sendTo() appends each answer to a list that the target inspects and clears. Nothing locks the
 * feed, so the target and the code polling the socket must run on one thread.
 */
#pragma once
// A datagram socket that receives what a target queues, one datagram a
// receive from a fixed loopback sender, and keeps what it is asked to send.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "platform/datagram_socket.h"

namespace kelo::fuzz {

struct DatagramFeed {
    std::deque<std::vector<uint8_t>> queue;
    std::vector<std::vector<uint8_t>> sent;
};

class FedDatagramSocket final : public platform::IDatagramSocket {
public:
    static constexpr platform::Ipv4Endpoint kSender{0x7F000001, 40000};

    explicit FedDatagramSocket(std::shared_ptr<DatagramFeed> feed) : m_Feed(std::move(feed)) {}
    int open() override { return 0; }
    int bind(uint16_t) override { return 0; }
    uint16_t localPort() const override { return 40001; }
    platform::DatagramReceipt receive(uint8_t* buffer, size_t capacity, int) override {
        platform::DatagramReceipt receipt;
        // The wait argument is ignored: an empty queue gives EAGAIN at once, so polling never
        // blocks.
        if (m_Feed->queue.empty()) {
            receipt.error = EAGAIN;
            return receipt;
        }
        const std::vector<uint8_t> datagram = std::move(m_Feed->queue.front());
        m_Feed->queue.pop_front();
        std::copy_n(datagram.begin(), std::min(capacity, datagram.size()), buffer);
        // The full size is reported even when the copy was cut: 100 bytes into a 64-byte buffer
        // copies 64 and reports 100.
        receipt.length = int64_t(datagram.size());
        receipt.from = kSender;
        return receipt;
    }
    bool sendTo(const platform::Ipv4Endpoint&, const uint8_t* data, size_t length) override {
        m_Feed->sent.emplace_back(data, data + length);
        return true;
    }

private:
    std::shared_ptr<DatagramFeed> m_Feed;
};

}  // namespace kelo::fuzz
