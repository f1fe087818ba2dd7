#pragma once
// What a network bridge's datagram is, from its bytes alone. The receiver
// decides what to do with each kind (answer an echo, dispatch a frame, keep
// the headset's inertial record).
#include <array>
#include <cstddef>
#include <cstdint>

namespace kelo::wire {

constexpr size_t kEchoRequestLength = 32;
constexpr std::array<uint8_t, 4> kEchoRequestPrefix = {0x15, 0x04, 0x20, 0x78};
constexpr size_t kSRecordLength = 288;
constexpr uint8_t kSRecordTag = 'S';
constexpr uint8_t kURecordTag = 'U';
constexpr size_t kFrameDatagramLength = 64;
// Anything shorter is taken as a failed receive.
constexpr size_t kShortestDatagram = 5;
// A headset datagram: u32 kind 10, a 64-byte frame at 4, the 52-byte
// inertial record at 68.
constexpr uint32_t kHeadsetDatagramKind = 10;
constexpr size_t kHeadsetFrameOffset = 4;
constexpr size_t kHeadsetFrameLength = 64;
constexpr size_t kHeadsetPayloadOffset = 68;
constexpr size_t kHeadsetPayloadLength = 52;
constexpr size_t kHeadsetDatagramLength = kHeadsetPayloadOffset + kHeadsetPayloadLength;  // 120

enum class DatagramKind {
    EchoRequest,   // answered with its own bytes
    Frame,         // 64-byte frame, dispatched
    SRecord,       // 288-byte 'S' record, dispatched
    URecord,       // 'U' record of any length, dispatched
    Headset,       // kind 10: the frame dispatched, the inertial record kept when present
    TooShort,      // fewer than kShortestDatagram bytes
    Unknown,
};

struct DatagramClass {
    DatagramKind kind = DatagramKind::Unknown;
    // The bytes to dispatch: data[dispatchOffset .. dispatchOffset + dispatchLength).
    size_t dispatchOffset = 0;
    size_t dispatchLength = 0;
    // The headset's 52-byte inertial record, or null when the datagram has none.
    const uint8_t* imuRecord = nullptr;
};

// Pure: reads only data[0 .. length); data may be null when length is 0.
DatagramClass classifyDatagram(const uint8_t* data, size_t length);

}  // namespace kelo::wire
