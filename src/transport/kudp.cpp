#include "transport/kudp.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "base/logging.h"
#include "platform/clock.h"
#include "transport/port_manager.h"

namespace kelo {
namespace {
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t packPeer(const sockaddr_in& address) {
    return uint64_t(ntohl(address.sin_addr.s_addr)) << 16 | ntohs(address.sin_port);
}

sockaddr_in unpackPeer(uint64_t packed) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(uint32_t(packed >> 16));
    address.sin_port = htons(uint16_t(packed & 0xFFFF));
    return address;
}

std::string addressText(uint32_t hostOrderAddress) {
    in_addr address{htonl(hostOrderAddress)};
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

bool isEchoRequest(const uint8_t* data, int n) {
    return n == int(kEchoRequestLength) && std::equal(kEchoRequestPrefix.begin(), kEchoRequestPrefix.end(), data);
}
}  // namespace

KUDP::KUDP() : KUDP(PortManager().GetPort(kReceiveDataPortKey)) {}

KUDP::KUDP(int port) : m_Port(uint16_t(port)) {
    // Only said when true: a failed set-up has logged its own warning.
    if (InitUdp()) KLOG_INFO("UDP Init Success");
}

KUDP::~KUDP() {
    if (m_Socket >= 0) ::close(m_Socket);
}

bool KUDP::InitUdp() {
    m_Socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_Socket < 0) {
        KLOG_WARN("udp socket init Error error: {}", errno);
        return false;
    }
    int reuse = 1;
    ::setsockopt(m_Socket, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    timeval timeout{kUdpReceiveTimeoutMs / 1000, (kUdpReceiveTimeoutMs % 1000) * 1000};
    ::setsockopt(m_Socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    m_LocalAddr = {};
    m_LocalAddr.sin_family = AF_INET;
    m_LocalAddr.sin_addr.s_addr = htonl(INADDR_ANY);
    m_LocalAddr.sin_port = htons(m_Port);
    if (::bind(m_Socket, reinterpret_cast<const sockaddr*>(&m_LocalAddr), sizeof m_LocalAddr) != 0) {
        KLOG_WARN("udp socket bind error: {}", errno);
        return false;
    }
    return true;
}

uint16_t KUDP::LocalPort() const {
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (m_Socket < 0 || ::getsockname(m_Socket, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return 0;
    return ntohs(bound.sin_port);
}

int KUDP::receiveOne(sockaddr_in& from, int& error) {
    if (m_Socket < 0) {
        // Paced like a quiet socket, so the work thread does not spin.
        platform::sleepMs(kUdpReceiveTimeoutMs);
        error = EBADF;
        return -1;
    }
    socklen_t fromLength = sizeof from;
    ssize_t n = ::recvfrom(m_Socket, m_RecvBuf.data(), m_RecvBuf.size(), MSG_TRUNC,
                           reinterpret_cast<sockaddr*>(&from), &fromLength);
    error = n < 0 ? errno : 0;
    if (n > ssize_t(m_RecvBuf.size())) {
        // Too long for the receive buffer: a failed receive, not a cut datagram.
        error = EMSGSIZE;
        return -1;
    }
    return int(n);
}

bool KUDP::acceptSender(const sockaddr_in& from) {
    const uint32_t allowed = m_AllowedPeer.load();
    const uint32_t sender = ntohl(from.sin_addr.s_addr);
    if (allowed == 0 || sender == allowed) return true;
    if (!m_bForeignLogged.exchange(true)) {
        KLOG_WARN("UDP datagram from {} ignored: only {} is accepted", addressText(sender), addressText(allowed));
    }
    return false;
}

int KUDP::RecUdpData(uint8_t* block, uint32_t& kind, const uint8_t*& payload) {
    while (true) {
        sockaddr_in from{};
        int error = 0;
        const int n = receiveOne(from, error);
        if (n >= 0) {
            if (!acceptSender(from)) return -1;
            m_PeerAddr.store(packPeer(from));
        }
        if (isEchoRequest(m_RecvBuf.data(), n)) {
            ::sendto(m_Socket, m_RecvBuf.data(), kEchoRequestLength, 0, reinterpret_cast<const sockaddr*>(&from),
                     sizeof from);
            continue;
        }
        return classify(n, error, block, kind, payload);
    }
}

int KUDP::classify(int n, int error, uint8_t* block, uint32_t& kind, const uint8_t*& payload) {
    const uint8_t* data = m_RecvBuf.data();
    if (n == int(kSRecordLength) && data[0] == kSRecordTag) return handOver(block, 0, n);
    if (n >= 1 && data[0] == kURecordTag) return handOver(block, 0, n);
    if (n == int(kFrameDatagramLength)) {
        if (!m_bRecvLogged.exchange(true)) KLOG_INFO("RecvUdpData Success");
        return handOver(block, 0, n);
    }
    if (n < kShortestDatagram) {
        if (m_bRecvLogged.exchange(false)) KLOG_WARN("RecUdpData:Lenth:%{} LastErrorCode = {}", n, error);
        return -1;
    }
    // A headset datagram too short for its IMU record is not one.
    if (le32(data) == kHeadsetDatagramKind && n >= int(kHeadsetDatagramLength)) {
        kind = kHeadsetDatagramKind;
        payload = data + kHeadsetPayloadOffset;
        return handOver(block, kHeadsetFrameOffset, n);
    }
    KLOG_WARN("Unkown UDP Lenth and Type");
    return -1;
}

int KUDP::handOver(uint8_t* block, size_t start, int n) const {
    const size_t count = std::min(size_t(n) - start, kReadBlockSize);
    std::memcpy(block, m_RecvBuf.data() + start, count);
    return int(count);
}

void KUDP::ResetPeer() {
    m_PeerAddr.store(0);
    m_bRecvLogged.store(false);
}

void KUDP::SetAllowedPeer(const std::string& ip) {
    in_addr parsed{};
    uint32_t allowed = 0;
    if (inet_pton(AF_INET, ip.c_str(), &parsed) == 1) allowed = ntohl(parsed.s_addr);
    m_AllowedPeer.store(allowed);
    m_bForeignLogged.store(false);
    if (allowed != 0) KLOG_INFO("UDP datagrams accepted only from {}", addressText(allowed));
}

bool KUDP::HasPeer() const { return (m_PeerAddr.load() & 0xFFFF) != 0; }

bool KUDP::SendToPeer(const uint8_t* data, size_t length) {
    const uint64_t packed = m_PeerAddr.load();
    if ((packed & 0xFFFF) == 0 || m_Socket < 0) return false;
    const sockaddr_in peer = unpackPeer(packed);
    ssize_t sent = ::sendto(m_Socket, data, length, 0, reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
    return sent == ssize_t(length);
}

}  // namespace kelo
