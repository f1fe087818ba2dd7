#pragma once
// The Air head frame's optical stage: one position fix per sensor group,
// rotated into the tracking frame by the frame's quaternion, and one optical
// heading voted from the sight lines of the four outer pairs.
#include <array>
#include <cstdint>
#include <optional>

#include "fusion/air_head_driver.h"
#include "wire/air_sample.h"

namespace kelo::fusion {

struct PairSolution {
    Vec3 rotated;  // the pair's vector in the tracking frame
    float azimuth;
    float elevation;
};

// The angles of the pairs solved in one call: 1a, 1b, 2, 3a, 3b (0 for a
// pair not solved).
struct AngleSlots {
    enum Slot { k1a, k1b, k2, k3a, k3b, kCount };
    std::array<float, kCount> azimuth{};
    std::array<float, kCount> elevation{};
};

struct OpticalHeading {
    float degrees = 0.0f;
    bool valid = false;
};

// The value of a heading candidate whose sight line missed its sphere.
inline constexpr float kFailedCandidate = 180.0f;

// The frame quaternion (w, x, y, z), or the identity when the frame's
// quaternion state is not 3 or its w is 0. Never normalised.
Quat frameQuaternion(const AirSample& sample);
// A pair is usable when both its angles and its group's range are non-zero.
bool pairUsable(const AirSample::AnglePair& pair, uint16_t range);
PairSolution solvePair(int16_t horizontal, int16_t vertical, uint16_t range, const Quat& q);
// Euclidean norm in double with a running scale, safe from overflow.
double scaledNorm(const Vec3& v);
// The point on the sight line (az, el) on the sphere of radius L around p
// whose distance from the origin is nearer to r; nothing when the line
// misses the sphere.
std::optional<Vec3> yawCandidate(float azimuth, float elevation, float radius, const Vec3& p, float range);
// Candidates in degrees (1a, 1b, 3a, 3b); a heading when two or more agree.
OpticalHeading yawConsensus(const std::array<float, 4>& candidates);

// The fixes and valid flags of groups 1, 2, 3 into groups[0..2], in that
// order; the angles of the pairs it solved.
AngleSlots solveGroups(const AirSample& sample, const Quat& q, std::array<InsMeasurement, 3>& groups);
// The four heading candidates (1a, 1b, 3a, 3b) from the pairs' angles and
// the centre group's fix p; kFailedCandidate where a sight line misses.
std::array<float, 4> headingCandidates(const AngleSlots& slots, const AirSample& sample, const Vec3& p);

// The whole stage for one frame: writes the fixes and valid flags of groups
// 1, 2, 3 into groups[0..2] and returns the optical heading.
OpticalHeading opticalStage(const AirSample& sample, std::array<InsMeasurement, 3>& groups);

}  // namespace kelo::fusion
