#pragma once
#include <cstddef>
#include <cstdint>

namespace kelo {

// The headset's inertial sample: 0..2 specific force m/s^2, 3..5 rate rad/s,
// 6..8 unused, 9..12 orientation w, x, y, z.
struct HeadImuRecord {
    float values[13];
};
static_assert(sizeof(HeadImuRecord) == 52, "HeadImuRecord is 52 bytes");

// One fusion step's result: 0..2 position, 3..6 quaternion w x y z, 7..9
// velocity, 10..12 rate, 13 heading offset; flag at byte 56.
struct FusionOutput {
    float values[14];
    uint8_t opticalHeading;
};
static_assert(offsetof(FusionOutput, opticalHeading) == 56, "FusionOutput flag at byte 56");

inline HeadImuRecord identityHeadImuRecord() {
    HeadImuRecord r{};
    r.values[12] = 1.0f;  // the record's last float; see the network record layout
    return r;
}

}  // namespace kelo
