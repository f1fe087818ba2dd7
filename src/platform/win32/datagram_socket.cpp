// One Winsock UDP socket. Winsock is started once per process, on the first
// socket, and never cleaned up: other threads of the host may still use it.
#include "platform/datagram_socket.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>

#include "platform/win32/system_errors.h"
#include "platform/win32/wide_path.h"

namespace kelo::platform {
namespace {
// The largest UDP payload over IPv4.
constexpr size_t kLargestDatagram = 65536;
// Not in every SDK's mstcpip.h.
constexpr DWORD kUdpConnectionReset = _WSAIOW(IOC_VENDOR, 12);
// How long a send waits for room in the socket's buffer.
constexpr long kSendWaitMs = 100;

// 0 or the <cerrno> value of WSAStartup's failure, the same for every caller.
int startWinsock() {
    static const int result = [] {
        WSADATA data{};
        const int rc = ::WSAStartup(MAKEWORD(2, 2), &data);
        if (rc != 0) return errnoFromSocketError(rc);
        return data.wVersion == MAKEWORD(2, 2) ? 0 : EPROTONOSUPPORT;
    }();
    return result;
}

int lastSocketErrno() { return errnoFromSocketError(::WSAGetLastError()); }

timeval intervalOf(long ms) { return timeval{ms / 1000, (ms % 1000) * 1000}; }

// Waits at most ms for the socket to be readable (or writable): 1 ready,
// 0 time-out, -1 failure.
int waitFor(SOCKET socket, bool forWriting, long ms) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(socket, &set);
    timeval interval = intervalOf(ms);
    const int ready = ::select(0, forWriting ? nullptr : &set, forWriting ? &set : nullptr, nullptr, &interval);
    return ready == SOCKET_ERROR ? -1 : ready;
}

sockaddr_in toSockaddr(const Ipv4Endpoint& endpoint) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(endpoint.address);
    address.sin_port = htons(endpoint.port);
    return address;
}

class WinsockDatagramSocket final : public IDatagramSocket {
public:
    WinsockDatagramSocket() = default;
    ~WinsockDatagramSocket() override;
    WinsockDatagramSocket(const WinsockDatagramSocket&) = delete;
    WinsockDatagramSocket& operator=(const WinsockDatagramSocket&) = delete;

    int open() override;
    int bind(uint16_t port) override;
    uint16_t localPort() const override;
    DatagramReceipt receive(uint8_t* buffer, size_t capacity, int timeoutMs) override;
    bool sendTo(const Ipv4Endpoint& to, const uint8_t* data, size_t length) override;

private:
    // One datagram if one is queued: the receipt, EAGAIN when none is.
    DatagramReceipt readQueued(uint8_t* buffer, size_t capacity);

    SOCKET m_Socket = INVALID_SOCKET;
    // The last receive took a datagram, so the next one may be queued
    // already (receiving thread only).
    bool m_bMaybeQueued = false;
    // Winsock tells a datagram longer than the buffer only by WSAEMSGSIZE:
    // a short buffer's datagram lands here first, so its length is known
    // (receiving thread only).
    std::vector<uint8_t> m_Whole;
};

WinsockDatagramSocket::~WinsockDatagramSocket() {
    if (m_Socket != INVALID_SOCKET) ::closesocket(m_Socket);
}

int WinsockDatagramSocket::open() {
    if (m_Socket != INVALID_SOCKET) return 0;
    if (const int error = startWinsock()) return error;
    // WSA_FLAG_NO_HANDLE_INHERIT: no program the process starts gets it.
    m_Socket = ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (m_Socket == INVALID_SOCKET) return lastSocketErrno();
    // No SO_REUSEADDR, and no other socket may take the port with it either
    // (on Windows a later SO_REUSEADDR binder would share the datagrams
    // otherwise): a port that one socket holds is its own, as on Linux.
    BOOL exclusive = TRUE;
    ::setsockopt(m_Socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                 sizeof exclusive);
    // A datagram sent to a port nobody listens on must not fail the next
    // receive with WSAECONNRESET (the ICMP answer).
    BOOL reportReset = FALSE;
    DWORD returned = 0;
    ::WSAIoctl(m_Socket, kUdpConnectionReset, &reportReset, sizeof reportReset, nullptr, 0, &returned, nullptr,
               nullptr);
    // Non-blocking: the receive waits in select, with its own time-out.
    u_long nonBlocking = 1;
    if (::ioctlsocket(m_Socket, FIONBIO, &nonBlocking) != 0) {
        const int error = lastSocketErrno();
        ::closesocket(m_Socket);
        m_Socket = INVALID_SOCKET;
        return error;
    }
    return 0;
}

int WinsockDatagramSocket::bind(uint16_t port) {
    if (m_Socket == INVALID_SOCKET) return EBADF;
    const sockaddr_in local = toSockaddr({INADDR_ANY, port});
    return ::bind(m_Socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0 ? 0 : lastSocketErrno();
}

uint16_t WinsockDatagramSocket::localPort() const {
    sockaddr_in bound{};
    int length = sizeof bound;
    if (m_Socket == INVALID_SOCKET || ::getsockname(m_Socket, reinterpret_cast<sockaddr*>(&bound), &length) != 0)
        return 0;
    return ntohs(bound.sin_port);
}

// As on Linux: while datagrams keep coming the next one is read without
// waiting; only an empty queue leads to the bounded wait in select.
DatagramReceipt WinsockDatagramSocket::receive(uint8_t* buffer, size_t capacity, int timeoutMs) {
    DatagramReceipt receipt;
    if (m_Socket == INVALID_SOCKET) {
        receipt.error = EBADF;
        return receipt;
    }
    if (m_bMaybeQueued) {
        receipt = readQueued(buffer, capacity);
        if (receipt.length >= 0 || receipt.error != EAGAIN) return receipt;
        m_bMaybeQueued = false;
    }
    const int ready = waitFor(m_Socket, false, timeoutMs < 0 ? 0 : timeoutMs);
    if (ready <= 0) {
        receipt.error = ready == 0 ? EAGAIN : lastSocketErrno();
        return receipt;
    }
    receipt = readQueued(buffer, capacity);
    m_bMaybeQueued = receipt.length >= 0;
    return receipt;
}

DatagramReceipt WinsockDatagramSocket::readQueued(uint8_t* buffer, size_t capacity) {
    DatagramReceipt receipt;
    const bool whole = capacity >= kLargestDatagram;
    if (!whole && m_Whole.empty()) m_Whole.resize(kLargestDatagram);
    char* target = whole ? reinterpret_cast<char*>(buffer) : reinterpret_cast<char*>(m_Whole.data());
    sockaddr_in from{};
    int fromLength = sizeof from;
    const int n = ::recvfrom(m_Socket, target, int(whole ? kLargestDatagram : m_Whole.size()), 0,
                             reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n == SOCKET_ERROR) {
        receipt.error = lastSocketErrno();
        return receipt;
    }
    if (!whole) std::memcpy(buffer, m_Whole.data(), std::min(size_t(n), capacity));
    receipt.length = n;
    receipt.from = {ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)};
    return receipt;
}

bool WinsockDatagramSocket::sendTo(const Ipv4Endpoint& to, const uint8_t* data, size_t length) {
    if (m_Socket == INVALID_SOCKET) return false;
    const sockaddr_in address = toSockaddr(to);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int sent = ::sendto(m_Socket, reinterpret_cast<const char*>(data), int(length), 0,
                                  reinterpret_cast<const sockaddr*>(&address), sizeof address);
        if (sent != SOCKET_ERROR) return size_t(sent) == length;
        // The socket is non-blocking for the receive; a full send buffer
        // is waited for briefly, as a blocking send would.
        if (::WSAGetLastError() != WSAEWOULDBLOCK || waitFor(m_Socket, true, kSendWaitMs) <= 0) return false;
    }
    return false;
}

}  // namespace

std::unique_ptr<IDatagramSocket> DatagramSocket::create() { return std::make_unique<WinsockDatagramSocket>(); }

std::string ipv4Text(uint32_t address) {
    in_addr raw{};
    raw.s_addr = htonl(address);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &raw, text, sizeof text);
    return text;
}

std::optional<uint32_t> parseIpv4(const std::string& text) {
    in_addr raw{};
    if (::inet_pton(AF_INET, text.c_str(), &raw) != 1) return std::nullopt;
    return ntohl(raw.s_addr);
}

std::string errorText(int error) {
    // The socket errors in the system's words; the C runtime knows only the
    // classic <cerrno> values.
    if (const int socketError = socketErrorFromErrno(error)) return systemErrorText(unsigned(socketError));
    return std::strerror(error);
}

}  // namespace kelo::platform
