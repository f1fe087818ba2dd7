#pragma once
// What the fusion can use of a headset inertial sample (HeadImuRecord), and
// the hold that keeps the rest out of it. Every way a sample reaches the
// fusion passes one: the headset bridge and the network record in the
// transports, and the Kelo_sins export.
//
// HeadImuRecord: 0..2 specific force, 3..5 angular rate, 6..8 the headset's
// third sensor vector (not read by the fusion), 9..12 orientation w, x, y, z.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "base/log_limiter.h"
#include "kelo/kelo_fusion.h"

namespace kelo {

// Record slots shared by the three vectors of every source.
constexpr size_t kImuVectorCount = 3;
constexpr size_t kImuVectorSize = 3;
constexpr size_t kImuOrientationIndex = 9;  // w, x, y, z in HeadImuRecord
constexpr size_t kImuOrientationSize = 4;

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
    // Steady milliseconds for the log's rate; asked only when a part is held.
    using SteadyMs = std::function<int64_t()>;

    ImuSampleHold(const std::string& source, const HeadImuRecord& initial, SteadyMs steadyMs);
    HeadImuRecord admit(const HeadImuRecord& candidate);
    // Vectors and orientations replaced so far.
    uint64_t heldCount() const { return m_Held; }

private:
    HeadImuRecord m_Last;
    uint64_t m_Held = 0;
    SteadyMs m_SteadyMs;
    log::LogLimiter m_Lines;
};

}  // namespace kelo
