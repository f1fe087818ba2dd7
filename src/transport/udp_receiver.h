#pragma once
// The network bridge link as the device context uses it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "wire/datagram.h"

namespace kelo {

constexpr size_t kReadBlockSize = 512;
// The kind RecUdpData reports for a datagram that carried an inertial record.
using wire::kHeadsetDatagramKind;

// What the link can say about itself to a status display.
struct UdpLinkState {
    uint16_t boundPort = 0;       // 0: no port held
    uint32_t peerAddress = 0;     // learned sender, host order; 0: none yet
    uint16_t peerPort = 0;
    uint64_t foreignDatagrams = 0;  // turned away by the sender filter
    // Turned away for their length: shorter than any datagram it reads, of
    // no kind it knows (length and first bytes), longer than its buffer.
    uint64_t shortDatagrams = 0;
    uint64_t unknownDatagrams = 0;
    uint64_t longDatagrams = 0;
};

class IUdpReceiver {
public:
    virtual ~IUdpReceiver() = default;
    // Receives one datagram (blocking, at most 2 s) into block (512 bytes).
    // > 0: block holds that many meaningful bytes to dispatch; <= 0 nothing.
    // kind/payload are written only for a headset datagram that carries the
    // whole inertial record (kind 10, 52-byte payload); a shorter one hands
    // over its frame alone.
    virtual int RecUdpData(uint8_t* block, uint32_t& kind, const uint8_t*& payload) = 0;
    // Forgets the learned peer and re-arms the one-time success log.
    virtual void ResetPeer() = 0;
    // Accept datagrams only from this IPv4 address ("" / "0.0.0.0" / unparsable: any).
    virtual void SetAllowedPeer(const std::string& ip) = 0;
    virtual bool HasPeer() const = 0;
    // Sends to the learned peer; false when none or the send failed.
    virtual bool SendToPeer(const uint8_t* data, size_t length) = 0;
    // What a datagram read by ReadQueued hands on, as RecUdpData would.
    using QueuedDatagram = std::function<void(const uint8_t* block, int length, uint32_t kind, const uint8_t* payload)>;
    // Reads the datagrams already queued on the port without waiting for
    // more, each into block and then to take (echo requests are answered,
    // what RecUdpData drops is dropped); returns how many it read. Work thread
    // only.
    virtual size_t ReadQueued(uint8_t* block, const QueuedDatagram& take) {
        (void)block;
        (void)take;
        return 0;
    }

    // The receive port is held only while the context is in network mode
    // (docs/udp.md); the defaults suit a receiver without a port of its own.
    //
    // EnsureBound binds the port when the receiver holds none (a failed bind,
    // or ReleasePort) and answers whether it is bound. Cheap when bound; a
    // failed bind is tried again at most once a second, so it may be called on
    // every pass of the network-mode loop. A failure is logged once, with the
    // port and the reason, until a bind succeeds or the port is released.
    virtual bool EnsureBound() { return true; }
    // Gives the port up for other processes and forgets the peer. Any thread:
    // the socket closes when a receive or send still under way on it ends.
    virtual void ReleasePort() {}
    // Any thread.
    virtual UdpLinkState linkState() const { return {}; }
};

}  // namespace kelo
