/*
 * Converts an inertial sample between the datagram's layout (source axes, quaternion with w last)
 * and the HeadImuRecord's (turned axes, w first). networkImuSample goes one way and fromSample the
 * other, through a pair of mutually inverse axis functions, so a change to one direction needs its
 * counterpart in the other. Values pass through unchecked, finite or not.
 */
#include "transport/headset_imu_sample.h"

#include <iterator>

#include "wire/frame_fields.h"

namespace kelo {
namespace {
constexpr size_t kNetworkQuaternionXyz = 9;
constexpr size_t kNetworkQuaternionW = 12;
}  // namespace

NetworkImuRecord NetworkImuRecord::initial() {
    NetworkImuRecord r{};
    r.values[kNetworkQuaternionW] = 1.0f;
    return r;
}

// (1, 2, 3) becomes (1, -3, 2). The two arrays must not overlap: in place, out[2] would read a
// source[1] that the line before has already overwritten.
void convertImuAxes(const float* source, float* out) {
    out[0] = source[0];
    out[1] = -source[2];
    out[2] = source[1];
}

void convertImuAxesBack(const float* record, float* out) {
    out[0] = record[0];
    out[1] = record[2];
    out[2] = -record[1];
}

NetworkImuRecord NetworkImuRecord::fromSample(const HeadImuRecord& sample) {
    NetworkImuRecord r{};
    for (size_t v = 0; v < kImuVectorCount; ++v)
        convertImuAxesBack(sample.values + v * kImuVectorSize, r.values + v * kImuVectorSize);
    r.values[kNetworkQuaternionW] = sample.values[kImuOrientationIndex];
    for (size_t i = 0; i < 3; ++i) r.values[kNetworkQuaternionXyz + i] = sample.values[kImuOrientationIndex + 1 + i];
    return r;
}

NetworkImuRecord NetworkImuRecord::fromBytes(const uint8_t* payload) {
    NetworkImuRecord r{};
    for (size_t i = 0; i < std::size(r.values); ++i) r.values[i] = frame::f32(payload, i * sizeof(float));
    return r;
}

HeadImuRecord networkImuSample(const NetworkImuRecord& record) {
    HeadImuRecord out{};
    for (size_t v = 0; v < kImuVectorCount; ++v)
        convertImuAxes(record.values + v * kImuVectorSize, out.values + v * kImuVectorSize);
    out.values[kImuOrientationIndex] = record.values[kNetworkQuaternionW];
    for (size_t i = 0; i < 3; ++i)
        out.values[kImuOrientationIndex + 1 + i] = record.values[kNetworkQuaternionXyz + i];
    return out;
}

HeadImuRecord restingImuSample() {
    HeadImuRecord out{};
    // The third component of the first vector, so up is the record's third axis;
    // convertImuAxesBack puts it on the source's second.
    out.values[2] = kRestingSpecificForce;
    out.values[kImuOrientationIndex] = 1.0f;
    return out;
}

}  // namespace kelo
