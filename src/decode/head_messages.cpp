#include "decode/head_messages.h"

#include <cmath>
#include <limits>

#include "wire/frame_fields.h"

namespace kelo {
namespace {
constexpr uint8_t kCommandHeader[4] = {0xAA, 0x55, 0x00, 0xFF};
constexpr uint8_t kRecenterPositionCommand = 0x29;
constexpr size_t kCommandByte = 4;
constexpr size_t kHandByte = 5;
constexpr size_t kPositionX = 6, kPositionY = 8, kPositionZ = 10;
constexpr float kCountsPerMetre = 10000.0f;

constexpr uint32_t kHeadingOffsetMessage = 203;
constexpr size_t kHeadingOffsetValue = 4;
constexpr size_t kOpticalHeadingByte = 8;
constexpr int kHeadingOffsetElement = 13;
}  // namespace

int16_t tenthMillimetres(float metres) {
    const float counts = metres * kCountsPerMetre;
    if (std::isnan(counts)) return 0;
    if (counts >= float(std::numeric_limits<int16_t>::max())) return std::numeric_limits<int16_t>::max();
    if (counts <= float(std::numeric_limits<int16_t>::min())) return std::numeric_limits<int16_t>::min();
    return int16_t(counts);
}

Frame64 buildRecenterPositionFrame(int hand, const FusionOutput& out) {
    Frame64 f{};
    for (size_t i = 0; i < sizeof kCommandHeader; ++i) f[i] = kCommandHeader[i];
    f[kCommandByte] = kRecenterPositionCommand;
    f[kHandByte] = uint8_t(hand);
    frame::putI16(f.data(), kPositionX, tenthMillimetres(out.values[0]));
    frame::putI16(f.data(), kPositionY, tenthMillimetres(-out.values[1]));
    frame::putI16(f.data(), kPositionZ, tenthMillimetres(out.values[2]));
    return f;
}

Frame64 buildHeadingOffsetMessage(const FusionOutput& out) {
    Frame64 m{};
    frame::putU32(m.data(), 0, kHeadingOffsetMessage);
    frame::putF32(m.data(), kHeadingOffsetValue, out.values[kHeadingOffsetElement]);
    m[kOpticalHeadingByte] = out.opticalHeading ? 1 : 0;
    return m;
}

}  // namespace kelo
