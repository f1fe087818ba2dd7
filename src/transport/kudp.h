#pragma once
// The UDP link to the network bridge: one socket on the configured port,
// datagram classification, echo answers, and the learned peer that command
// frames go back to.
#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include <netinet/in.h>

#include "transport/udp_receiver.h"

namespace kelo {

constexpr size_t kUdpReceiveBufferSize = 1300;
constexpr int kUdpReceiveTimeoutMs = 2000;

// Datagram kinds.
constexpr size_t kEchoRequestLength = 32;
constexpr std::array<uint8_t, 4> kEchoRequestPrefix = {0x15, 0x04, 0x20, 0x78};
constexpr size_t kSRecordLength = 288;
constexpr uint8_t kSRecordTag = 'S';
constexpr uint8_t kURecordTag = 'U';
constexpr size_t kFrameDatagramLength = 64;
constexpr int kShortestDatagram = 5;  // anything shorter is a failed receive
constexpr size_t kHeadsetFrameOffset = 4;
constexpr size_t kHeadsetPayloadOffset = 68;
constexpr size_t kHeadsetPayloadLength = 52;
constexpr size_t kHeadsetDatagramLength = kHeadsetPayloadOffset + kHeadsetPayloadLength;  // 120

class KUDP final : public IUdpReceiver {
public:
    // Binds the port that the port configuration names for "ReceiveDataPort".
    KUDP();
    // Binds the 16-bit value of port (0: any free port, see LocalPort).
    explicit KUDP(int port);
    ~KUDP() override;
    KUDP(const KUDP&) = delete;
    KUDP& operator=(const KUDP&) = delete;

    bool InitUdp();

    // Result: the number of meaningful bytes at the start of block (never more
    // than received, never more than kReadBlockSize); -1 when there is nothing
    // to dispatch. Work thread only.
    int RecUdpData(uint8_t* block, uint32_t& kind, const uint8_t*& payload) override;
    void ResetPeer() override;
    void SetAllowedPeer(const std::string& ip) override;
    bool HasPeer() const override;
    bool SendToPeer(const uint8_t* data, size_t length) override;

    // The bound port, 0 when not bound.
    uint16_t LocalPort() const;

private:
    int receiveOne(sockaddr_in& from, int& error);
    bool acceptSender(const sockaddr_in& from);
    int classify(int n, int error, uint8_t* block, uint32_t& kind, const uint8_t*& payload);
    int handOver(uint8_t* block, size_t start, int n) const;

    int m_Socket = -1;
    uint16_t m_Port = 0;
    sockaddr_in m_LocalAddr{};
    // Sender of the last accepted datagram, read by sending threads while the
    // work thread rewrites it: host-order address << 16 | host-order port,
    // 0 while none is known.
    std::atomic<uint64_t> m_PeerAddr{0};
    std::array<uint8_t, kUdpReceiveBufferSize> m_RecvBuf{};
    std::atomic<bool> m_bRecvLogged{false};
    // Host-order IPv4 address datagrams must come from; 0 accepts any.
    std::atomic<uint32_t> m_AllowedPeer{0};
    std::atomic<bool> m_bForeignLogged{false};
};

}  // namespace kelo
