/*
 * Receives datagrams on one UDP port, answers echo requests, hands the other recognised ones to
 * the caller and sends to the peer last heard from. RecUdpData waits for a datagram and ReadQueued
 * drains those already there; both go through receiveOne, which fills m_Datagram, and
 * handOverReceived, which filters the sender and sorts the content. m_Datagram has no lock, so the
 * two must not run at the same time. The socket pointer is guarded by m_SocketMutex, and a caller
 * works on its own share of it.
 */
#include "transport/kudp.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "base/logging.h"
#include "platform/port_manager.h"

namespace kelo {
namespace {
uint64_t packPeer(const platform::Ipv4Endpoint& endpoint) { return uint64_t(endpoint.address) << 16 | endpoint.port; }

platform::Ipv4Endpoint unpackPeer(uint64_t packed) { return {uint32_t(packed >> 16), uint16_t(packed & 0xFFFF)}; }

// GetPort gives 1 … 65535, or -1 when there is no port; 0 asks for any free one.
uint16_t portToBind(int configured) {
    // Without the range check the cast would wrap 65536 to 0 and ask for any free port.
    return configured >= 0 && configured <= 65535 ? uint16_t(configured) : kMissingPortBinds;
}
}  // namespace

KUDP::KUDP() : KUDP(PortManager().GetPort(kReceiveDataPortKey)) {}

KUDP::KUDP(int port, platform::DatagramSocketFactory makeSocket, const platform::IClock& clock)
    : m_MakeSocket(std::move(makeSocket)), m_Clock(clock), m_Port(portToBind(port)) {
    // The result is not looked at: an object whose bind failed is still usable, and EnsureBound
    // tries again.
    InitUdp();
}

// Opens and binds before taking the lock, so that users of the current socket do not wait for it;
// only a bound socket is published in m_Socket.
bool KUDP::InitUdp() {
    std::shared_ptr<platform::IDatagramSocket> socket = m_MakeSocket();
    const int openError = socket->open();
    const int error = openError != 0 ? openError : socket->bind(m_Port);
    bool firstFailure = false;
    {
        std::lock_guard<std::mutex> lock(m_SocketMutex);
        if (error == 0) {
            // Keeps the port the system picked, so that a bind after ReleasePort asks for the same
            // one.
            if (m_Port == 0) m_Port = socket->localPort();
            m_Socket = std::move(socket);
            m_bBindFailureLogged = false;
        } else {
            // Only the first failure in a row is logged; a successful bind or ReleasePort rearms
            // the warning.
            firstFailure = !m_bBindFailureLogged;
            m_bBindFailureLogged = true;
        }
    }
    if (error == 0) {
        KLOG_INFO("UDP Init Success");
        return true;
    }
    if (firstFailure) {
        if (openError != 0) {
            KLOG_WARN("udp socket init Error error: {}", openError);
        } else {
            KLOG_WARN("udp socket bind error: {}", error);
        }
        KLOG_WARN("UDP port {} not bound: {}; tried again once a second while in network mode", m_Port,
                  platform::errorText(error));
    }
    return false;
}

bool KUDP::EnsureBound() {
    {
        std::lock_guard<std::mutex> lock(m_SocketMutex);
        if (m_Socket) return true;
        // A receive still under way may hold the released socket, which may still occupy the port.
        // Taking it back avoids binding against it.
        if ((m_Socket = m_Released.lock())) return true;
        const int64_t now = m_Clock.steadyMs();
        if (now < m_NextBindMs) return false;
        // Set under the lock and before the attempt, so that a second caller arriving meanwhile
        // does not bind as well.
        m_NextBindMs = now + kBindRetryMs;
    }
    return InitUdp();
}

void KUDP::ReleasePort() {
    bool wasBound = false;
    {
        std::lock_guard<std::mutex> lock(m_SocketMutex);
        wasBound = m_Socket != nullptr;
        // m_Released is a weak reference, and assigning to it leaves m_Socket set in spite of the
        // move; the reset below is what gives up the share.
        if (m_Socket) m_Released = std::move(m_Socket);
        m_Socket.reset();
        // Lets the next EnsureBound try at once instead of waiting out the retry pace.
        m_NextBindMs = 0;
        m_bBindFailureLogged = false;
    }
    ResetPeer();
    if (wasBound) KLOG_INFO("UDP port {} released", m_Port);
}

std::shared_ptr<platform::IDatagramSocket> KUDP::socket() const {
    // The returned share keeps the socket alive for the caller even if ReleasePort drops it
    // meanwhile.
    std::lock_guard<std::mutex> lock(m_SocketMutex);
    return m_Socket;
}

uint16_t KUDP::LocalPort() const {
    auto bound = socket();
    return bound ? bound->localPort() : 0;
}

int KUDP::receiveOne(platform::IDatagramSocket* socket, int timeoutMs, platform::Ipv4Endpoint& from, int& error) {
    if (!socket) {
        // Without a socket there is nothing to block on; the sleep keeps a caller that loops on
        // RecUdpData from spinning.
        m_Clock.sleepFor(kBindRetryMs);
        error = EBADF;
        return -1;
    }
    const platform::DatagramReceipt receipt = socket->receive(m_Datagram.data(), m_Datagram.size(), timeoutMs);
    error = receipt.error;
    from = receipt.from;
    // The length is negative after a failed receive; the signed comparison keeps that from
    // counting as too long.
    if (receipt.length > int64_t(m_Datagram.size())) {
        // Too long for the receive buffer: a failed receive, not a cut datagram.
        m_LongDatagrams.fetch_add(1, std::memory_order_relaxed);
        error = EMSGSIZE;
        return -1;
    }
    return int(receipt.length);
}

bool KUDP::acceptSender(const platform::Ipv4Endpoint& from) {
    const uint32_t allowed = m_AllowedPeer.load();
    // Zero means no filter. Only the address is compared, so the sender may change its port.
    if (allowed == 0 || from.address == allowed) return true;
    m_ForeignDatagrams.fetch_add(1, std::memory_order_relaxed);
    if (m_ForeignLines.admit(m_Clock.steadyMs())) {
        KLOG_WARN("UDP datagram from {} ignored: only {} is accepted", platform::ipv4Text(from.address),
                  platform::ipv4Text(allowed));
    }
    return false;
}

// Returns the bytes copied to block, or -1. kind and payload are written only for a datagram with
// an inertial record, so the caller sets them beforehand. An answered echo request starts a new
// wait, so a call can last longer than one time-out.
int KUDP::RecUdpData(uint8_t* block, uint32_t& kind, const uint8_t*& payload) {
    const std::shared_ptr<platform::IDatagramSocket> bound = socket();
    flushLogLimits();
    while (true) {
        platform::Ipv4Endpoint from;
        int error = 0;
        const int n = receiveOne(bound.get(), kUdpReceiveTimeoutMs, from, error);
        const int r = handOverReceived(bound.get(), n, error, from, block, kind, payload);
        if (r != kEchoAnswered) return r;
    }
}

size_t KUDP::ReadQueued(uint8_t* block, const QueuedDatagram& take) {
    const std::shared_ptr<platform::IDatagramSocket> bound = socket();
    if (!bound) return 0;
    size_t read = 0;
    // The bound keeps a steady stream of datagrams from holding the caller here. The count
    // includes echo requests and datagrams that were turned away, not just those given to take.
    for (; read < kMaxQueuedRead; ++read) {
        platform::Ipv4Endpoint from;
        int error = 0;
        const int n = receiveOne(bound.get(), 0, from, error);
        // Nothing more queued: no failed receive to report.
        if (n < 0 && (error == EAGAIN || error == EWOULDBLOCK || error == ETIMEDOUT)) break;
        // Fresh for each datagram, so that one without an inertial record does not inherit the
        // previous one's.
        uint32_t kind = 0;
        const uint8_t* payload = nullptr;
        const int r = handOverReceived(bound.get(), n, error, from, block, kind, payload);
        if (r > 0) take(block, r, kind, payload);
    }
    return read;
}

int KUDP::handOverReceived(platform::IDatagramSocket* bound, int n, int error, const platform::Ipv4Endpoint& from,
                           uint8_t* block, uint32_t& kind, const uint8_t*& payload) {
    if (n >= 0) {
        if (!acceptSender(from)) return -1;
        // Stored before the content is looked at: a short or unknown datagram also makes its
        // sender the peer.
        m_PeerAddr.store(packPeer(from));
    }
    const wire::DatagramClass datagram = wire::classifyDatagram(m_Datagram.data(), n > 0 ? size_t(n) : 0);
    if (datagram.kind == wire::DatagramKind::EchoRequest) {
        // bound can be null only when n is -1, which is classified as length 0 and so does not get
        // here.
        bound->sendTo(from, m_Datagram.data(), size_t(n));
        return kEchoAnswered;
    }
    return handOver(datagram, n, error, block, kind, payload);
}

int KUDP::handOver(const wire::DatagramClass& datagram, int n, int error, uint8_t* block, uint32_t& kind,
                   const uint8_t*& payload) {
    switch (datagram.kind) {
        case wire::DatagramKind::Frame:
            // The flag remembers whether reception works, so a line is due only when that changes.
            // It flips even if the limiter holds the line back, and that line is not made up for
            // later.
            if (!m_bRecvLogged.exchange(true) && m_SuccessLines.admit(m_Clock.steadyMs()))
                KLOG_INFO("RecvUdpData Success");
            break;
        case wire::DatagramKind::TooShort:
            // A failed or timed-out receive lands here too: only a datagram counts.
            if (n >= 0) m_ShortDatagrams.fetch_add(1, std::memory_order_relaxed);
            if (m_bRecvLogged.exchange(false) && m_FailureLines.admit(m_Clock.steadyMs()))
                KLOG_WARN("RecUdpData:Lenth:%{} LastErrorCode = {}", n, error);
            return -1;
        case wire::DatagramKind::Unknown:
            m_UnknownDatagrams.fetch_add(1, std::memory_order_relaxed);
            if (m_UnknownLines.admit(m_Clock.steadyMs())) KLOG_WARN("Unkown UDP Lenth and Type");
            return -1;
        default:
            break;
    }
    if (datagram.imuRecord) {
        kind = kHeadsetDatagramKind;
        payload = datagram.imuRecord;
    }
    // block must have room for kReadBlockSize bytes; a longer dispatch part is cut there, and the
    // result is the length after the cut.
    const size_t count = std::min(datagram.dispatchLength, kReadBlockSize);
    std::memcpy(block, m_Datagram.data() + datagram.dispatchOffset, count);
    return int(count);
}

void KUDP::flushLogLimits() {
    // A window can only have ended once the time has moved on: within one
    // millisecond a second flush finds nothing (a flood calls this per datagram).
    const int64_t now = m_Clock.steadyMs();
    if (now == m_LastFlushMs) return;
    m_LastFlushMs = now;
    for (log::LogLimiter* limiter : {&m_UnknownLines, &m_SuccessLines, &m_FailureLines, &m_ForeignLines})
        limiter->flush(now);
}

void KUDP::ResetPeer() {
    // Port 0 marks "no peer", which HasPeer and SendToPeer test for.
    m_PeerAddr.store(0);
    m_bRecvLogged.store(false);
}

void KUDP::SetAllowedPeer(const std::string& ip) {
    const std::optional<uint32_t> parsed = platform::parseIpv4(ip);
    const uint32_t allowed = parsed.value_or(0);
    // Empty or unreadable text ends up as 0 and so lifts any earlier filter.
    m_AllowedPeer.store(allowed);
    // A new filter says again what it turns away.
    m_ForeignLines.reset();
    if (allowed != 0) {
        KLOG_INFO("UDP datagrams accepted only from {}", platform::ipv4Text(allowed));
    } else if (!parsed && !ip.empty()) {
        // Turning every datagram away for a typing error would look like a
        // dead bridge; say it instead.
        KLOG_WARN("UDP peer address \"{}\" is not an IPv4 address: datagrams from any sender are accepted", ip);
    }
}

UdpLinkState KUDP::linkState() const {
    UdpLinkState state;
    state.boundPort = LocalPort();
    // One load serves both the test and the fields, so a datagram arriving meanwhile cannot mix
    // two peers.
    const uint64_t packed = m_PeerAddr.load();
    if ((packed & 0xFFFF) != 0) {
        const platform::Ipv4Endpoint peer = unpackPeer(packed);
        state.peerAddress = peer.address;
        state.peerPort = peer.port;
    }
    state.foreignDatagrams = m_ForeignDatagrams.load(std::memory_order_relaxed);
    state.shortDatagrams = m_ShortDatagrams.load(std::memory_order_relaxed);
    state.unknownDatagrams = m_UnknownDatagrams.load(std::memory_order_relaxed);
    state.longDatagrams = m_LongDatagrams.load(std::memory_order_relaxed);
    return state;
}

bool KUDP::HasPeer() const { return (m_PeerAddr.load() & 0xFFFF) != 0; }

// Goes to the latest accepted sender, so the target can change between calls. False without a
// peer, without a socket or when the send reports failure.
bool KUDP::SendToPeer(const uint8_t* data, size_t length) {
    const uint64_t packed = m_PeerAddr.load();
    const std::shared_ptr<platform::IDatagramSocket> bound = socket();
    if ((packed & 0xFFFF) == 0 || !bound) return false;
    return bound->sendTo(unpackPeer(packed), data, length);
}

}  // namespace kelo
