#pragma once
// The two frames the Air head path sends: the recenter position command to
// the devices and the heading offset message to the publisher's clients.
#include <array>
#include <cstdint>

#include "fusion/fusion_types.h"

namespace kelo {

using Frame64 = std::array<uint8_t, 64>;

// hand: 1 left, 2 right. Fusion coordinates in metres (z up).
Frame64 buildRecenterPositionFrame(int hand, const FusionOutput& out);
Frame64 buildHeadingOffsetMessage(const FusionOutput& out);

// Metres to the frames' 0.1-mm i16, truncated toward zero; values beyond the
// field (or not a number) are pinned to its limits (0 for NaN).
int16_t tenthMillimetres(float metres);

}  // namespace kelo
