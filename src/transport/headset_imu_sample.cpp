#include "transport/headset_imu_sample.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "base/logging.h"
#include "platform/clock.h"
#include "wire/frame_fields.h"

namespace kelo {
namespace {
constexpr int kHeldLinesPerWindow = 1;
constexpr int64_t kHeldLineWindowMs = 10000;
constexpr size_t kNetworkQuaternionXyz = 9;
constexpr size_t kNetworkQuaternionW = 12;

bool usable(const float* values, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (!(std::fabs(values[i]) <= kLargestImuValue)) return false;  // NaN fails too
    return true;
}
}  // namespace

NetworkImuRecord NetworkImuRecord::initial() {
    NetworkImuRecord r{};
    r.values[kNetworkQuaternionW] = 1.0f;
    return r;
}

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
    out.values[2] = kRestingSpecificForce;
    out.values[kImuOrientationIndex] = 1.0f;
    return out;
}

ImuSampleHold::ImuSampleHold(const std::string& source, const HeadImuRecord& initial)
    : m_Last(initial),
      m_Lines("headset IMU sample from " + source + " held", kHeldLinesPerWindow, kHeldLineWindowMs) {}

HeadImuRecord ImuSampleHold::admit(const HeadImuRecord& candidate) {
    struct Part {
        size_t first, count;
    };
    constexpr Part kParts[] = {{0, kImuVectorSize},
                               {kImuVectorSize, kImuVectorSize},
                               {2 * kImuVectorSize, kImuVectorSize},
                               {kImuOrientationIndex, kImuOrientationSize}};
    bool held = false;
    for (const Part& part : kParts) {
        const float* values = candidate.values + part.first;
        if (usable(values, part.count)) {
            std::copy(values, values + part.count, m_Last.values + part.first);
        } else {
            ++m_Held;
            held = true;
        }
    }
    if (held && m_Lines.admit(platform::SystemClock::instance().steadyMs()))
        KLOG_WARN("headset IMU sample has values that are not finite or out of range: the last usable ones "
                  "are used ({} held so far)",
                  m_Held);
    return m_Last;
}

}  // namespace kelo
