/*
 * Packs the fusion's heading offset and its optical-heading flag into a frame for clients: the
 * message number at byte 0, the float at 4, the flag at 8.
 */
#include "decode/head_messages.h"

#include "wire/frame_fields.h"

namespace kelo {
namespace {
constexpr uint32_t kHeadingOffsetMessage = 203;
constexpr size_t kHeadingOffsetValue = 4;
constexpr size_t kOpticalHeadingByte = 8;
constexpr int kHeadingOffsetElement = 13;
}  // namespace

Frame buildHeadingOffsetMessage(const FusionOutput& out) {
    // Zeroed first, so the unused bytes go out as 0.
    Frame m{};
    frame::putU32(m.data(), 0, kHeadingOffsetMessage);
    frame::putF32(m.data(), kHeadingOffsetValue, out.values[kHeadingOffsetElement]);
    m[kOpticalHeadingByte] = out.opticalHeading ? 1 : 0;
    return m;
}

}  // namespace kelo
