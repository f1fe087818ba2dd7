#pragma once
// One IPv4 UDP socket: bound to a port on every local interface, receiving
// with a time-out, sending to an address. No address reuse: a port another
// socket holds cannot be bound, so no process takes another's datagrams.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kelo::platform {

// Host byte order throughout.
struct Ipv4Endpoint {
    uint32_t address = 0;
    uint16_t port = 0;
};

struct DatagramReceipt {
    // The datagram's true length, even when it was longer than the buffer
    // (only the buffer's capacity was stored then); -1 when nothing arrived.
    int64_t length = -1;
    Ipv4Endpoint from;
    // The <cerrno> value of a failed receive; EAGAIN after the time-out.
    int error = 0;
};

class IDatagramSocket {
public:
    virtual ~IDatagramSocket() = default;
    // Creates the socket: 0 or the <cerrno> value.
    virtual int open() = 0;
    // Binds the open socket to port on every IPv4 interface (0: a free port
    // the system picks): 0 or the <cerrno> value.
    virtual int bind(uint16_t port) = 0;
    // The bound port, 0 when not bound.
    virtual uint16_t localPort() const = 0;
    // Waits at most timeoutMs for one datagram; one already queued is taken
    // without waiting. One thread receives at a time; others may send meanwhile.
    virtual DatagramReceipt receive(uint8_t* buffer, size_t capacity, int timeoutMs) = 0;
    // True when the whole datagram was handed to the system.
    virtual bool sendTo(const Ipv4Endpoint& to, const uint8_t* data, size_t length) = 0;
};

using DatagramSocketFactory = std::function<std::unique_ptr<IDatagramSocket>()>;

// The system's sockets (BSD sockets, Winsock).
struct DatagramSocket {
    // A socket of the system, not yet open; closed when destroyed.
    static std::unique_ptr<IDatagramSocket> create();
};

// Dotted-quad text of an address, and back (nullopt when text is not one).
std::string ipv4Text(uint32_t address);
std::optional<uint32_t> parseIpv4(const std::string& text);

// The system's text for a <cerrno> value.
std::string errorText(int error);

}  // namespace kelo::platform
