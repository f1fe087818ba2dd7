#include "platform/datagram_socket.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kelo::platform {
namespace {
// One BSD socket; closed when destroyed.
class BsdDatagramSocket final : public IDatagramSocket {
public:
    BsdDatagramSocket() = default;
    ~BsdDatagramSocket() override;
    BsdDatagramSocket(const BsdDatagramSocket&) = delete;
    BsdDatagramSocket& operator=(const BsdDatagramSocket&) = delete;

    int open() override;
    int bind(uint16_t port) override;
    uint16_t localPort() const override;
    DatagramReceipt receive(uint8_t* buffer, size_t capacity, int timeoutMs) override;
    bool sendTo(const Ipv4Endpoint& to, const uint8_t* data, size_t length) override;

private:
    static constexpr size_t kBatchDatagrams = 16;

    // One datagram if one is queued: the receipt, EAGAIN when none is.
    DatagramReceipt readQueued(uint8_t* buffer, size_t capacity);
    // Takes what is queued, up to a batch, in one call; 0 or the error.
    int takeBatch(size_t capacity);

    int m_Fd = -1;
    // The last receive took a datagram, so the next one may be queued
    // already (receiving thread only).
    bool m_bMaybeQueued = false;

    // Datagrams taken from the socket together and handed out one a
    // receive, in their order (receiving thread only). Each slot holds what
    // a receive of the slot's capacity stores: the receiver's buffer, the
    // same on every call.
    std::vector<uint8_t> m_Slots;
    size_t m_SlotBytes = 0;
    std::array<mmsghdr, kBatchDatagrams> m_Headers{};
    std::array<iovec, kBatchDatagrams> m_Vectors{};
    std::array<sockaddr_in, kBatchDatagrams> m_Senders{};
    size_t m_Taken = 0;   // held in the slots
    size_t m_Handed = 0;  // of those, handed out
};

sockaddr_in toSockaddr(const Ipv4Endpoint& endpoint) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(endpoint.address);
    address.sin_port = htons(endpoint.port);
    return address;
}

BsdDatagramSocket::~BsdDatagramSocket() {
    if (m_Fd >= 0) ::close(m_Fd);
}


int BsdDatagramSocket::open() {
    if (m_Fd >= 0) return 0;
    m_Fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // No SO_REUSEADDR: with it a second process could bind the same port
    // and Linux would hand it the first one's unicast datagrams.
    return m_Fd < 0 ? errno : 0;
}

int BsdDatagramSocket::bind(uint16_t port) {
    if (m_Fd < 0) return EBADF;
    const sockaddr_in local = toSockaddr({INADDR_ANY, port});
    return ::bind(m_Fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0 ? 0 : errno;
}

uint16_t BsdDatagramSocket::localPort() const {
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (m_Fd < 0 || ::getsockname(m_Fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return 0;
    return ntohs(bound.sin_port);
}

// While datagrams keep coming the next one is most likely queued already, so
// it is read without waiting: a flood costs one system call per datagram.
// Only an empty queue (EAGAIN) leads to the bounded wait in poll and a read
// after it; a datagram that arrives meanwhile ends the wait.
DatagramReceipt BsdDatagramSocket::receive(uint8_t* buffer, size_t capacity, int timeoutMs) {
    DatagramReceipt receipt;
    if (m_Fd < 0) {
        receipt.error = EBADF;
        return receipt;
    }
    if (m_bMaybeQueued) {
        receipt = readQueued(buffer, capacity);
        if (receipt.length >= 0 || (receipt.error != EAGAIN && receipt.error != EWOULDBLOCK)) return receipt;
        m_bMaybeQueued = false;
    }
    pollfd waiting{m_Fd, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, timeoutMs);
    if (ready <= 0) {
        receipt.error = ready == 0 ? EAGAIN : errno;
        return receipt;
    }
    receipt = readQueued(buffer, capacity);
    m_bMaybeQueued = receipt.length >= 0;
    return receipt;
}

// A flood is taken from the socket a batch at a time (one system call for up
// to kBatchDatagrams datagrams); each receive hands out the next one as a
// receive of its own would have returned it.
DatagramReceipt BsdDatagramSocket::readQueued(uint8_t* buffer, size_t capacity) {
    DatagramReceipt receipt;
    if (m_Handed == m_Taken) {
        if (const int error = takeBatch(capacity); error != 0) {
            receipt.error = error;
            return receipt;
        }
    }
    const size_t i = m_Handed++;
    const size_t length = m_Headers[i].msg_len;
    std::memcpy(buffer, m_Slots.data() + i * m_SlotBytes, std::min({length, capacity, m_SlotBytes}));
    receipt.length = int64_t(length);
    receipt.from = {ntohl(m_Senders[i].sin_addr.s_addr), ntohs(m_Senders[i].sin_port)};
    return receipt;
}

int BsdDatagramSocket::takeBatch(size_t capacity) {
    if (capacity != m_SlotBytes) {
        m_SlotBytes = capacity;
        m_Slots.assign(kBatchDatagrams * capacity, 0);
    }
    for (size_t i = 0; i < kBatchDatagrams; ++i) {
        m_Vectors[i] = {m_Slots.data() + i * m_SlotBytes, m_SlotBytes};
        m_Headers[i] = {};
        m_Headers[i].msg_hdr.msg_name = &m_Senders[i];
        m_Headers[i].msg_hdr.msg_namelen = sizeof m_Senders[i];
        m_Headers[i].msg_hdr.msg_iov = &m_Vectors[i];
        m_Headers[i].msg_hdr.msg_iovlen = 1;
    }
    m_Taken = m_Handed = 0;
    // MSG_TRUNC: each length is the datagram's, not what fitted.
    const int n = ::recvmmsg(m_Fd, m_Headers.data(), unsigned(kBatchDatagrams), MSG_TRUNC | MSG_DONTWAIT, nullptr);
    if (n < 0) return errno;
    m_Taken = size_t(n);
    return m_Taken > 0 ? 0 : EAGAIN;
}

bool BsdDatagramSocket::sendTo(const Ipv4Endpoint& to, const uint8_t* data, size_t length) {
    if (m_Fd < 0) return false;
    const sockaddr_in address = toSockaddr(to);
    const ssize_t sent =
        ::sendto(m_Fd, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    return sent == ssize_t(length);
}

}  // namespace

std::unique_ptr<IDatagramSocket> DatagramSocket::create() { return std::make_unique<BsdDatagramSocket>(); }

std::string ipv4Text(uint32_t address) {
    const in_addr raw{htonl(address)};
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &raw, text, sizeof text);
    return text;
}

std::optional<uint32_t> parseIpv4(const std::string& text) {
    in_addr raw{};
    if (inet_pton(AF_INET, text.c_str(), &raw) != 1) return std::nullopt;
    return ntohl(raw.s_addr);
}

std::string errorText(int error) {
    char text[128] = {};
    // GNU strerror_r: the text may or may not be written into the buffer.
    return strerror_r(error, text, sizeof text);
}

}  // namespace kelo::platform
