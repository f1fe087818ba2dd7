#pragma once
// The headset's inertial sample (HeadImuRecord) as the data modes build it;
// the hold that keeps unusable values out of it is wire/imu_sample_hold.h.
#include <cstddef>
#include <cstdint>

#include "kelo/kelo_fusion.h"
#include "wire/imu_sample_hold.h"

namespace kelo {

// The 52-byte inertial record of a kind-10 datagram, as the bridge sends it:
// 0..8 the three source vectors, 9..11 the quaternion's x, y, z, 12 its w.
struct NetworkImuRecord {
    float values[13];
    // Before any datagram: 48 zero bytes, then the float 1.0 (identity w).
    static NetworkImuRecord initial();
    // The 52 little-endian bytes of a datagram's payload.
    static NetworkImuRecord fromBytes(const uint8_t* payload);
    // What a bridge sends for the sample: networkImuSample's inverse.
    static NetworkImuRecord fromSample(const HeadImuRecord& sample);
};
static_assert(sizeof(NetworkImuRecord) == 52, "the record is the datagram's 52 bytes");

// Source axes to the record's: (a, b, c) becomes (a, -c, b).
void convertImuAxes(const float* source, float* out);
// The record's axes back to the source's: (x, y, z) becomes (x, z, -y).
void convertImuAxesBack(const float* record, float* out);

// The record of network mode: the three vectors converted, the quaternion
// reordered to w, x, y, z.
HeadImuRecord networkImuSample(const NetworkImuRecord& record);

// The sample of a headset at rest and level: specific force straight up at
// the fusion's gravity, no rotation, identity orientation. What replay hands
// the fusion for a frame without a recorded sample.
constexpr float kRestingSpecificForce = 9.806f;  // m/s^2, the fusion's |g|
HeadImuRecord restingImuSample();

}  // namespace kelo
