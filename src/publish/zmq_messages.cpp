/*
 * Sorts and reads the fixed 64-byte client messages and builds the need-update one.
 */
#include "publish/zmq_messages.h"

#include <algorithm>

#include "wire/frame_fields.h"

namespace kelo {
namespace {
constexpr uint8_t kRequestFlagOn = 1;
}  // namespace

RequestKind requestKind(const ZmqMessage& r) {
    // Tested first because this request carries its device number from byte 4 on, so device 1
    // would otherwise pass for a flag-clear.
    if (r[0] == kM1HapticRequest) return RequestKind::eM1Haptic;
    if (r[kFlagSetByte] == kRequestFlagOn) return RequestKind::eFlagSet;
    if (r[kFlagClearByte] == kRequestFlagOn) return RequestKind::eFlagClear;
    return RequestKind::eHaptic;
}

uint32_t messageType(const ZmqMessage& message) { return frame::u32(message.data(), 0); }

std::string commandText(const ZmqMessage& message, size_t received) {
    const auto begin = message.begin() + kPayloadOffset;
    // The clamp keeps end between begin and the array's end: 2 bytes received give an empty text,
    // 200 stop at 64.
    const auto end = message.begin() + std::clamp(received, kPayloadOffset, kZmqMessageSize);
    return std::string(begin, std::find(begin, end, uint8_t(0)));
}

ZmqMessage needUpdateMessage(uint32_t mask) {
    ZmqMessage m{};
    frame::putU32(m.data(), 0, eDevNeedUpdate);
    frame::putU32(m.data(), kPayloadOffset, mask);
    return m;
}

}  // namespace kelo
