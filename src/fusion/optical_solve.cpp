/*
 * Turns one sample's angle pairs and ranges into three group positions and a heading voted from
 * four candidates. opticalStage runs the chain: solveGroups rotates each usable pair into a vector
 * and stores its azimuth and elevation, headingCandidates intersects four of those sight lines
 * with spheres about group 2's position, and yawConsensus picks the best cluster. The order is
 * fixed, as the candidates need both the slots and groups[1].position.
 */
#include "fusion/optical_solve.h"

#include <cmath>
#include <numbers>

#include "fusion/sensor_geometry.h"

namespace kelo::fusion {
namespace {
constexpr double kDegreesPerCount = 0.0055555555;  // angle fields count 1/180 degree
constexpr double kMetresPerCount = 0.0001;         // range fields count 0.1 mm
constexpr double kPi = std::numbers::pi;
constexpr float kQuaternionScale = 32767.0f;
constexpr uint8_t kQuaternionUsable = 3;
// Below this the scaled norm's running scale has not started.
constexpr double kNormScaleStart = 3.312168642111238e-170;
constexpr float kConsensusOutside = 90.0f;  // degrees: candidates at or beyond take no part
constexpr float kConsensusNearZero = 30.0f; // candidates within never count
constexpr float kConsensusWidth = 2.0f;

using Slot = AngleSlots::Slot;
constexpr Slot kSlot1a = AngleSlots::k1a, kSlot1b = AngleSlots::k1b, kSlot2 = AngleSlots::k2,
               kSlot3a = AngleSlots::k3a, kSlot3b = AngleSlots::k3b;

// Heading of candidate k from the sphere centre p and the point x on the pair's sight line.
struct CandidateRule {
    Slot slot;
    const Vec3* point;
    int group;  // 0 group 1, 2 group 3: whose range
    bool mirrored;  // candidates of group 1 look the other way along x
    double offsetDegrees;
};
const std::array<CandidateRule, 4> kCandidates{{
    {kSlot1a, &geometry::kPoint1a, 0, true, 7.7586},
    {kSlot1b, &geometry::kPoint1b, 0, true, 14.0912},
    {kSlot3a, &geometry::kPoint3a, 2, false, -19.9517},
    {kSlot3b, &geometry::kPoint3b, 2, false, -9.6409},
}};

float metres(uint16_t range) { return float(range * kMetresPerCount); }

Vec3 scaled(const Vec3& v, float s) { return {v[0] * s, v[1] * s, v[2] * s}; }

// deg(t) = t * 180 in single precision / pi in double.
double degrees(float radians) { return double(radians * 180.0f) / kPi; }

float candidateHeading(const CandidateRule& rule, const Vec3& p, const Vec3& x) {
    const float dx = p[0] - x[0];
    const float dy = p[1] - x[1];
    // Negating dx measures the angle from the negative x axis, so a line looking that way lands
    // near 0 and not near 180 degrees. With dx = -1 and dy = 0 the first candidate's heading is
    // its bare offset, 7.7586.
    const double heading = rule.mirrored ? -degrees(std::atan2(dy, -dx)) + rule.offsetDegrees
                                         : degrees(std::atan2(dy, dx)) + rule.offsetDegrees;
    const float value = float(heading);
    // A degenerate sight line must not vote: not-a-number counts as a miss.
    return std::isfinite(value) ? value : kFailedCandidate;
}

// Solves the pair into its slots; the rotated vector for the group fix.
Vec3 solveInto(AngleSlots& slots, Slot slot, const AirSample::AnglePair& pair, uint16_t range, const Quat& q) {
    const PairSolution s = solvePair(pair.horizontal, pair.vertical, range, q);
    slots.azimuth[slot] = s.azimuth;
    slots.elevation[slot] = s.elevation;
    return s.rotated;
}

// A group of two pairs: their mean, or the one that is usable.
void twoPairGroup(AngleSlots& slots, const AirSample& sample, AirSample::Pair first, Slot firstSlot,
                  AirSample::Pair second, Slot secondSlot, uint16_t range, const Quat& q, InsMeasurement& group) {
    // Both pairs share the group's one range, so a range of 0 rules out both. An unusable pair's
    // slots are not written.
    const bool a = pairUsable(sample.pairs[first], range);
    const bool b = pairUsable(sample.pairs[second], range);
    if (a && b) {
        const Vec3 ra = solveInto(slots, firstSlot, sample.pairs[first], range, q);
        const Vec3 rb = solveInto(slots, secondSlot, sample.pairs[second], range, q);
        group.position = {(ra[0] + rb[0]) / 2.0f, (ra[1] + rb[1]) / 2.0f, (ra[2] + rb[2]) / 2.0f};
    } else if (a) {
        group.position = solveInto(slots, firstSlot, sample.pairs[first], range, q);
    } else if (b) {
        group.position = solveInto(slots, secondSlot, sample.pairs[second], range, q);
    } else {
        // valid is raised below but never cleared here, so the caller has to hand in groups with
        // it at 0.
        group.position = {};
        return;
    }
    group.valid = 1;
}
}  // namespace

Quat frameQuaternion(const AirSample& s) {
    const Quat q{s.frameQuaternion[0] / kQuaternionScale, s.frameQuaternion[1] / kQuaternionScale,
                 s.frameQuaternion[2] / kQuaternionScale, s.frameQuaternion[3] / kQuaternionScale};
    // A w of 0 is taken as no quaternion, so an exact half-turn also falls back to the identity.
    if (q.w == 0.0f || s.quaternionState != kQuaternionUsable) return kIdentityQuat;
    return q;
}

bool pairUsable(const AirSample::AnglePair& pair, uint16_t range) {
    // A raw 0 stands for no reading in the angles as well as in the range.
    return pair.horizontal != 0 && pair.vertical != 0 && range != 0;
}

PairSolution solvePair(int16_t horizontal, int16_t vertical, uint16_t range, const Quat& q) {
    const float a = float(horizontal * kDegreesPerCount);
    const float b = float(vertical * kDegreesPerCount);
    const float r = metres(range);
    const float ta = std::tan(float(a / 180.0 * kPi));
    const float tb = std::tan(float(b / 180.0 * kPi));
    // The ray is (ta, -1, tb), and z scales it to length r. Counts of 8100 and 0 with range 10000
    // are 45 and 0 degrees at 1 m: z is 0.707, and under the identity the vector is (0.707,
    // -0.707, 0) and the azimuth comes back as 45 degrees.
    const float z = r / std::sqrt(1.0f + ta * ta + tb * tb);
    const Vec3 rotated = rotate(q, {z * ta, -z, z * tb});
    return {rotated, std::atan2(rotated[0], -rotated[1]), std::atan2(rotated[2], -rotated[1])};
}

double scaledNorm(const Vec3& v) {
    // scale^2 * sum equals the squares added so far, so no component is squared at full size,
    // where it could overflow or underflow. For (3, 4, 0), scale 3 and sum 1 become scale 4 and
    // sum 1 + 0.75^2 = 1.5625, and the result is 4 * 1.25 = 5.
    double scale = kNormScaleStart;
    double sum = 0.0;
    for (float component : v) {
        const double magnitude = std::fabs(double(component));
        if (magnitude > scale) {
            const double t = scale / magnitude;
            sum = 1.0 + sum * t * t;
            scale = magnitude;
        } else {
            const double t = magnitude / scale;
            sum += t * t;
        }
    }
    return scale * std::sqrt(sum);
}

std::optional<Vec3> yawCandidate(float azimuth, float elevation, float radius, const Vec3& p, float range) {
    const float t0 = std::tan(azimuth);
    const float t1 = std::tan(elevation);
    // Parallel to the pair's rotated vector, rescaled to y = 1: the slots hold atan2(x, -y) and
    // atan2(z, -y), so -t0 is x / y and -t1 is z / y.
    const Vec3 d{-t0, 1.0f, -t1};
    const Vec3 c = cross(d, p);
    const float dNorm = float(scaledNorm(d));
    const Vec3 cd = cross(c, d);
    const float test = float(scaledNorm({cd[0] / dNorm, cd[1] / dNorm, cd[2] / dNorm}));
    if (!(radius >= test)) return std::nullopt;

    // Solves |s d - p| = radius for s: the roots are (along +- w) / k, with k = |d|^2 and along =
    // d . p. For d = (0, 1, 0), p = (0, -2, 0) and radius 0.5, along is -2 and w 0.5, so the
    // points lie at y = -1.5 and -2.5.
    const float k = t0 * t0 + t1 * t1 + 1.0f;
    const float along = p[1] - t0 * p[0] - t1 * p[2];
    const float w = float(std::sqrt(double(along * along - k * (squaredNorm(p) - radius * radius))));
    const Vec3 x1 = scaled(d, (along + w) / k);
    const Vec3 x2 = scaled(d, (along - w) / k);
    const float e1 = std::fabs(norm(x1) - range);
    const float e2 = std::fabs(norm(x2) - range);
    // The measured range only chooses between the two points: 1.6 in that example gives errors of
    // 0.1 and 0.9, hence x1. Not-a-number points fall through to x2 and become a miss in
    // candidateHeading.
    return e2 > e1 ? x1 : x2;
}

OpticalHeading yawConsensus(const std::array<float, 4>& c) {
    int best = 1;
    float bestError = 0.0f;
    OpticalHeading result;
    for (size_t i = 0; i < c.size(); ++i) {
        if (std::fabs(c[i]) >= kConsensusOutside) continue;
        int count = 0;
        float sum = 0.0f;
        for (float cj : c)
            if (std::fabs(cj) < kConsensusOutside && std::fabs(cj) > kConsensusNearZero &&
                std::fabs(c[i] - cj) < kConsensusWidth) {
                ++count;
                sum += cj;
            }
        if (count == 0) continue;  // an empty cluster never wins
        const float mean = sum / float(count);
        float error = 0.0f;
        for (float cj : c)
            if (std::fabs(cj) < kConsensusOutside && std::fabs(c[i] - cj) < kConsensusWidth)
                error += std::fabs(cj - mean);
        // More votes beat a tighter cluster; the error settles equal counts. For 40, 41.5, 43 and
        // 80, the first seed gathers two votes (mean 40.75), then the second gathers three (mean
        // 41.5) and replaces it; 80 has just its own vote and cannot win.
        if ((count > best && count > 1) || (count == best && count >= 2 && bestError > error)) {
            best = count;
            bestError = error;
            result.degrees = mean;
        }
    }
    result.valid = best > 1;
    return result;
}

AngleSlots solveGroups(const AirSample& sample, const Quat& q, std::array<InsMeasurement, 3>& groups) {
    AngleSlots slots;
    twoPairGroup(slots, sample, AirSample::kPair1a, kSlot1a, AirSample::kPair1b, kSlot1b, sample.ranges[0], q,
                 groups[0]);
    if (pairUsable(sample.pairs[AirSample::kPair2], sample.ranges[1])) {
        groups[1].position = solveInto(slots, kSlot2, sample.pairs[AirSample::kPair2], sample.ranges[1], q);
        groups[1].valid = 1;
    } else {
        // opticalStage passes this position on whatever valid says, so it is zeroed and not left
        // at an earlier frame's value.
        groups[1].position = {};
    }
    twoPairGroup(slots, sample, AirSample::kPair3a, kSlot3a, AirSample::kPair3b, kSlot3b, sample.ranges[2], q,
                 groups[2]);
    return slots;
}

std::array<float, 4> headingCandidates(const AngleSlots& slots, const AirSample& sample, const Vec3& p) {
    std::array<float, 4> candidates{};
    for (size_t k = 0; k < kCandidates.size(); ++k) {
        const CandidateRule& rule = kCandidates[k];
        // The sphere about p gets the fixed distance between this candidate's point and the
        // reference point as its radius.
        const float radius = norm(subtract(*rule.point, geometry::kReferencePoint));
        const std::optional<Vec3> x = yawCandidate(slots.azimuth[rule.slot], slots.elevation[rule.slot], radius, p,
                                                   metres(sample.ranges[size_t(rule.group)]));
        candidates[k] = x ? candidateHeading(rule, p, *x) : kFailedCandidate;
    }
    return candidates;
}

OpticalHeading opticalStage(const AirSample& sample, std::array<InsMeasurement, 3>& groups) {
    const AngleSlots slots = solveGroups(sample, frameQuaternion(sample), groups);
    return yawConsensus(headingCandidates(slots, sample, groups[1].position));
}

}  // namespace kelo::fusion
