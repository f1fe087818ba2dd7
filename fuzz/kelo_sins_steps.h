#pragma once
// One step of the Kelo_sins target's input, as its bytes lie in the input.
#include <cstddef>
#include <cstdint>

#include "kelo/kelo_fusion.h"

namespace kelo::fuzz {

struct SinsStep {
    uint8_t frame[64];
    HeadImuRecord imu;
    float heading;
};
static_assert(sizeof(SinsStep) == 64 + 52 + 4, "a step is its bytes back to back");
constexpr size_t kSinsStepBytes = sizeof(SinsStep);

}  // namespace kelo::fuzz
