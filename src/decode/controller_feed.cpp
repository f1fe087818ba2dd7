/*
 * Decides how a hand's newest sample reaches its inertial filter. The caller fills current(hand)
 * and then calls feed, which compares it with the previous sample, fills in for lost frames, steps
 * the filter and finally stores the sample as the previous one. Both hands have their own pair of
 * samples but share the count of interpolated steps.
 */
#include "decode/controller_feed.h"
#include "base/packed_record_access.h"

#include <cmath>

namespace kelo::firstgen {
namespace {
constexpr unsigned kMaxHandGap = 11;
constexpr unsigned kMaxSplitGap = 5;
constexpr float kStillSpeed = 0.1f;    // m/s: below, the hand is reported at rest
constexpr float kRampSpeed = 0.5f;     // m/s: up to here the speed ramps in
constexpr unsigned kStatusPositionValid = 0;

fusion::Vec3 between(const fusion::Vec3& a, const fusion::Vec3& b, float t) {
    return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t};
}

void shapeVelocity(KELOVR::KVector3& v) {
    const float s = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    if (s < kStillSpeed) {
        v.x = v.y = v.z = 0.0f;
    } else if (s < kRampSpeed) {
        // The gain grows from 0 at 0.1 m/s to 1 at 0.5 m/s, so the speed has no jump at either
        // limit: 0.3 m/s gets gain 0.5 and leaves as 0.15.
        const float gain = (s - kStillSpeed) / (kRampSpeed - kStillSpeed);
        v.x *= gain;
        v.y *= gain;
        v.z *= gain;
    }
}
}  // namespace

KELO_PACKED_RECORD_ACCESS float ControllerFeed::feed(int hand, FeedVariant variant, ControllerData& out, const ControllerData& published,
                           float originHeight) {
    Pair& pair = m_Samples[index(hand)];
    HandSample& cur = pair.current;
    const HandSample& prev = pair.previous;
    m_LastInterpolated = 0;
    // A repeated sample must not step the filter twice, so the published pose is copied and the
    // previous sample stays as it is.
    if (cur.sequence == prev.sequence) {
        out.position = published.position;
        out.rotation = published.rotation;
        out.velocity = published.velocity;
        out.angularVelocity = published.angularVelocity;
        out.statusFlag = published.statusFlag;
        return 0.0f;
    }
    if (variant == FeedVariant::HandFrame) {
        cur.sensors.valid = uint8_t((out.statusFlag >> kStatusPositionValid) & 1u);
    } else {
        // Split frames take an unchanged position as no new fix, so only a moved one counts as
        // valid.
        cur.sensors.valid = cur.sensors.position != prev.sensors.position ? 1 : 0;
    }
    // The cast keeps the difference right across the wrap: from 254 to 1 the gap is 3.
    const unsigned gap = uint8_t(cur.sequence - prev.sequence);
    const unsigned maxGap = variant == FeedVariant::HandFrame ? kMaxHandGap : kMaxSplitGap;
    if (gap >= 2 && gap <= maxGap) {
        // The synthetic steps write to a copy, so out gets only the real sample's result. A gap of
        // 3 runs two of them, at t = 1/3 and 2/3; a gap above the limit runs none.
        ControllerData scratch = out;
        for (unsigned i = 1; i < gap; ++i) {
            fusion::ControllerSample synthetic{};
            const float t = float(i) / float(gap);
            synthetic.accel = between(prev.sensors.accel, cur.sensors.accel, t);
            synthetic.gyro = between(prev.sensors.gyro, cur.sensors.gyro, t);
            synthetic.interpolated = 1;
            m_Filters.step(hand, synthetic, scratch);
            ++m_LastInterpolated;
        }
        // After bridging, the real position counts as valid whatever the test above found.
        cur.sensors.valid = 1;
    }
    cur.sensors.interpolated = 0;
    const bool poseWritten = m_Filters.step(hand, cur.sensors, out);
    float distance = 0.0f;
    if (variant == FeedVariant::HandFrame) {
        shapeVelocity(out.velocity);
        const fusion::Vec3& p = cur.sensors.position;
        const float dx = p[0] - out.position.x, dy = p[1] - out.position.y, dz = p[2] - out.position.z;
        // Measured before the origin height is taken off below, which would otherwise add to the
        // distance.
        distance = std::sqrt(dx * dx + dy * dy + dz * dz);
    }
    // Only a position the filter wrote is lowered by the origin height: during
    // its warm-up the record keeps its last position, which lowering on every
    // frame would sink by the origin height each time.
    if (poseWritten) out.position.y -= originHeight;
    pair.previous = cur;
    return distance;
}

}  // namespace kelo::firstgen
