/*
 * Filters headset inertial records so that callers get usable numbers: each part of a new record
 * replaces the stored one only when all its values pass, and the stored record is returned. State
 * carries over between calls, so records must come in order of arrival, and nothing here locks.
 */
#include "wire/imu_sample_hold.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/logging.h"

namespace kelo {
namespace {
constexpr int kHeldLinesPerWindow = 1;
constexpr int64_t kHeldLineWindowMs = 10000;

bool usable(const float* values, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (!(std::fabs(values[i]) <= kLargestImuValue)) return false;  // NaN fails too
    return true;
}
}  // namespace

// The initial record is not tested; its parts are returned until a usable one replaces them.
ImuSampleHold::ImuSampleHold(const std::string& source, const HeadImuRecord& initial, SteadyMs steadyMs)
    : m_Last(initial),
      m_SteadyMs(std::move(steadyMs)),
      m_Lines("headset IMU sample from " + source + " held", kHeldLinesPerWindow, kHeldLineWindowMs) {}

HeadImuRecord ImuSampleHold::admit(const HeadImuRecord& candidate) {
    struct Part {
        size_t first, count;
    };
    // Three vectors and the orientation are judged separately. One NaN in the second vector holds
    // that whole vector, while the other parts still update, so a result can mix old and new
    // parts.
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
            // Counts parts, not records: a record with two bad parts adds 2.
            ++m_Held;
            held = true;
        }
    }
    if (held && m_Lines.admit(m_SteadyMs()))
        KLOG_WARN("headset IMU sample has values that are not finite or out of range: the last usable ones "
                  "are used ({} held so far)",
                  m_Held);
    return m_Last;
}

}  // namespace kelo
