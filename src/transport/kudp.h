#pragma once
// The UDP link to the network bridge: one socket on the configured port, what
// to do with each kind of datagram (answer an echo, hand a frame over, keep the
// headset's inertial record), and the learned peer that command frames go back
// to. The socket is the platform's, the datagram kinds are the wire's.
#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>

#include "base/log_limiter.h"
#include "platform/clock.h"
#include "platform/datagram_socket.h"
#include "transport/udp_receiver.h"
#include "wire/datagram.h"

namespace kelo {

constexpr size_t kUdpReceiveBufferSize = 1300;
constexpr int kUdpReceiveTimeoutMs = 2000;
constexpr int64_t kForeignSenderLogWindowMs = 60000;
// A failed bind is tried again this often; a receive without a bound socket
// waits as long, so the work loop neither spins nor retries faster.
constexpr int64_t kBindRetryMs = 1000;
// What a missing port (-1) binds, as the port configuration's readers always did.
constexpr uint16_t kMissingPortBinds = 65535;
// More than the system's receive queue holds of the bridge's datagrams.
constexpr size_t kMaxQueuedRead = 4096;

class KUDP final : public IUdpReceiver {
public:
    // Binds the port that the port configuration names for "ReceiveDataPort".
    KUDP();
    // Binds port (0: any free port, see LocalPort; outside 0 … 65535: missing),
    // over sockets from makeSocket; retries and log limits run on clock.
    explicit KUDP(int port, platform::DatagramSocketFactory makeSocket = platform::DatagramSocket::create,
                  const platform::IClock& clock = platform::SystemClock::instance());
    ~KUDP() override = default;
    KUDP(const KUDP&) = delete;
    KUDP& operator=(const KUDP&) = delete;

    // One bind attempt, logged; true when bound.
    bool InitUdp();

    // Result: the number of meaningful bytes at the start of block (never more
    // than received, never more than kReadBlockSize); -1 when there is nothing
    // to dispatch. Work thread only.
    int RecUdpData(uint8_t* block, uint32_t& kind, const uint8_t*& payload) override;
    // At most kMaxQueuedRead datagrams: a bridge that sends faster than they
    // are read cannot keep an open reading forever.
    size_t ReadQueued(uint8_t* block, const QueuedDatagram& take) override;
    void ResetPeer() override;
    void SetAllowedPeer(const std::string& ip) override;
    bool HasPeer() const override;
    bool SendToPeer(const uint8_t* data, size_t length) override;
    bool EnsureBound() override;
    void ReleasePort() override;
    UdpLinkState linkState() const override;

    // The bound port, 0 when not bound.
    uint16_t LocalPort() const;

private:
    std::shared_ptr<platform::IDatagramSocket> socket() const;
    int receiveOne(platform::IDatagramSocket* socket, int timeoutMs, platform::Ipv4Endpoint& from, int& error);
    // What RecUdpData does with a received datagram (n bytes, or n < 0 with
    // error); kEchoAnswered for an echo request, which it has answered.
    static constexpr int kEchoAnswered = -2;
    // (An echo request has come in on socket, which is then never null.)
    int handOverReceived(platform::IDatagramSocket* socket, int n, int error, const platform::Ipv4Endpoint& from,
                         uint8_t* block, uint32_t& kind, const uint8_t*& payload);
    bool acceptSender(const platform::Ipv4Endpoint& from);
    // Summaries of held-back lines are not kept waiting for the next line.
    void flushLogLimits();
    int handOver(const wire::DatagramClass& datagram, int n, int error, uint8_t* block, uint32_t& kind,
                 const uint8_t*& payload);

    platform::DatagramSocketFactory m_MakeSocket;
    const platform::IClock& m_Clock;
    // 0 (any free port) until the first bind chose one; later binds take the
    // same port again.
    std::atomic<uint16_t> m_Port;
    // Set by a bind, dropped by ReleasePort; senders and the receiving thread
    // each hold their own reference while they use it.
    mutable std::mutex m_SocketMutex;
    std::shared_ptr<platform::IDatagramSocket> m_Socket;
    // A released socket that a receive or send still holds is still bound:
    // EnsureBound takes it back rather than fail to bind its port.
    std::weak_ptr<platform::IDatagramSocket> m_Released;
    // Under m_SocketMutex: when EnsureBound may try again (0: at once), and
    // whether the current stretch of failed binds has been logged.
    int64_t m_NextBindMs = 0;
    bool m_bBindFailureLogged = false;
    // Sender of the last accepted datagram, read by sending threads while the
    // work thread rewrites it: host-order address << 16 | host-order port,
    // 0 while none is known.
    std::atomic<uint64_t> m_PeerAddr{0};
    // Work thread: the last datagram as received; RecUdpData hands on its
    // frame part, and an echo request goes back from here.
    std::array<uint8_t, kUdpReceiveBufferSize> m_Datagram{};
    std::atomic<bool> m_bRecvLogged{false};
    // Host-order IPv4 address datagrams must come from; 0 accepts any.
    std::atomic<uint32_t> m_AllowedPeer{0};
    std::atomic<uint64_t> m_ForeignDatagrams{0};
    // Work thread writes, any thread reads (linkState).
    std::atomic<uint64_t> m_ShortDatagrams{0};
    std::atomic<uint64_t> m_UnknownDatagrams{0};
    std::atomic<uint64_t> m_LongDatagrams{0};
    // Work thread: when the log limits were last flushed.
    int64_t m_LastFlushMs = std::numeric_limits<int64_t>::min();

    // A bridge that sends garbage, or alternates frames with short datagrams,
    // must not flood the log with one line per datagram.
    log::LogLimiter m_UnknownLines{"Unkown UDP Lenth and Type"};
    log::LogLimiter m_SuccessLines{"RecvUdpData Success", log::LogLimiter::kDefaultBurst,
                                   log::LogLimiter::kDefaultWindowMs, spdlog::level::info};
    log::LogLimiter m_FailureLines{"RecUdpData:Lenth"};
    // Another sender than the allowed peer: said once a minute at most.
    log::LogLimiter m_ForeignLines{"UDP datagram from another sender ignored", 1, kForeignSenderLogWindowMs};
};

}  // namespace kelo
