#pragma once
// The 64-byte requests clients send on the ROUTER socket and the messages
// that travel both ways on the DEALER socket (docs/zmq.md has the tables).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kelo {

constexpr size_t kZmqMessageSize = 64;
using ZmqMessage = std::array<uint8_t, kZmqMessageSize>;

// ---- ROUTER requests ----
constexpr uint8_t kM1HapticRequest = 200;  // byte 0
constexpr size_t kLeftIntensityByte = 1;
constexpr size_t kRightIntensityByte = 2;
constexpr size_t kFlagSetByte = 3;
constexpr size_t kFlagClearByte = 4;
constexpr size_t kM1DeviceOffset = 4;      // u32
constexpr size_t kM1ParameterOffsets[3] = {8, 12, 16};  // floats

enum class RequestKind { eM1Haptic, eFlagSet, eFlagClear, eHaptic };
// Every request is one of the four: the first rule that matches decides.
RequestKind requestKind(const ZmqMessage& request);

// ---- DEALER messages ----
enum CustomMsgType : uint32_t {
    eSetHmdCenter = 100,      // three floats at 4, 8, 12
    eSetCellingMode = 101,    // byte 4
    eClientCommand = 110,     // text from byte 4 to the first zero byte
    eSetHeadingOffset = 111,  // float at 4
    eDevNeedUpdate = 201,     // library -> client: u32 mask at 4
    eHeadingOffset = 203,     // library -> client: float at 4, flag byte at 8
};
constexpr size_t kMessageTypeSize = 4;
constexpr size_t kPayloadOffset = 4;

uint32_t messageType(const ZmqMessage& message);
// The command text of a type-110 message whose frame was received bytes long:
// from byte 4 to the first zero byte, the end of what arrived, or the end of
// the 64 bytes, whichever comes first.
std::string commandText(const ZmqMessage& message, size_t received);
ZmqMessage needUpdateMessage(uint32_t mask);

}  // namespace kelo
