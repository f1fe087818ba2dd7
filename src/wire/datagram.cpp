#include "wire/datagram.h"

#include <algorithm>

#include "wire/frame_fields.h"

namespace kelo::wire {
namespace {
DatagramClass dispatch(DatagramKind kind, size_t offset, size_t length) { return {kind, offset, length, nullptr}; }
}  // namespace

DatagramClass classifyDatagram(const uint8_t* data, size_t length) {
    // The tests run in this order; the first that holds decides.
    if (length == kEchoRequestLength && std::equal(kEchoRequestPrefix.begin(), kEchoRequestPrefix.end(), data)) {
        return dispatch(DatagramKind::EchoRequest, 0, 0);
    }
    if (length == kSRecordLength && data[0] == kSRecordTag) return dispatch(DatagramKind::SRecord, 0, length);
    if (length >= 1 && data[0] == kURecordTag) return dispatch(DatagramKind::URecord, 0, length);
    if (length == kFrameDatagramLength) return dispatch(DatagramKind::Frame, 0, length);
    if (length < kShortestDatagram) return dispatch(DatagramKind::TooShort, 0, 0);
    // A headset datagram needs at least its whole frame; the inertial record
    // after it is taken only when it is complete.
    if (frame::u32(data, 0) == kHeadsetDatagramKind && length >= kHeadsetFrameOffset + kHeadsetFrameLength) {
        DatagramClass headset = dispatch(DatagramKind::Headset, kHeadsetFrameOffset, length - kHeadsetFrameOffset);
        if (length >= kHeadsetDatagramLength) headset.imuRecord = data + kHeadsetPayloadOffset;
        return headset;
    }
    return dispatch(DatagramKind::Unknown, 0, 0);
}

}  // namespace kelo::wire
