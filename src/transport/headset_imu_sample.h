#pragma once
// The headset's inertial sample (HeadImuRecord) as the data modes build it,
// and the guard that keeps unusable values out of it.
//
// HeadImuRecord: 0..2 specific force, 3..5 angular rate, 6..8 the headset's
// third sensor vector (not read by the fusion), 9..12 orientation w, x, y, z.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/log_limiter.h"
#include "kelo/kelo_fusion.h"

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

// Record slots shared by the three vectors of both sources.
constexpr size_t kImuVectorCount = 3;
constexpr size_t kImuVectorSize = 3;
constexpr size_t kImuOrientationIndex = 9;  // w, x, y, z in HeadImuRecord
constexpr size_t kImuOrientationSize = 4;

// Source axes to the record's: (a, b, c) becomes (a, -c, b).
void convertImuAxes(const float* source, float* out);
// The record's axes back to the source's: (x, y, z) becomes (x, z, -y).
void convertImuAxesBack(const float* record, float* out);

// The record of network mode: the three vectors converted, the quaternion
// reordered to w, x, y, z.
HeadImuRecord networkImuSample(const NetworkImuRecord& record);

// The sample of a headset at rest and level: specific force straight up at
// the fusion's gravity, no rotation, identity orientation. What replay hands
// the fusion, which has no inertial source there.
constexpr float kRestingSpecificForce = 9.806f;  // m/s^2, the fusion's |g|
HeadImuRecord restingImuSample();

// Far beyond any headset sensor's range (m/s^2, rad/s, quaternion
// components), and small enough that squares and products of such values
// stay finite in single precision.
constexpr float kLargestImuValue = 1.0e6f;

// Each vector and the orientation of a sample is handed on when all of its
// values are finite and within kLargestImuValue; otherwise the last usable
// one is handed on in its place (from start: initial). Logged a few times a
// minute at most. Not thread-safe: its owner serialises the calls.
class ImuSampleHold {
public:
    ImuSampleHold(const std::string& source, const HeadImuRecord& initial);
    HeadImuRecord admit(const HeadImuRecord& candidate);
    // Vectors and orientations replaced so far.
    uint64_t heldCount() const { return m_Held; }

private:
    HeadImuRecord m_Last;
    uint64_t m_Held = 0;
    log::LogLimiter m_Lines;
};

}  // namespace kelo
