// The optical stage: the pair solve, the group fixes, the heading candidates
// and their vote, by hand-worked values, by the edge cases of the stage, and
// on a frame of the virtual kit against its ground truth.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>

#include "fusion/optical_solve.h"
#include "fusion/sensor_geometry.h"
#include "sim/air_head_kit.h"

using namespace kelo::fusion;
using kelo::AirSample;
using kelo::sim::operator*;
using kelo::sim::operator+;

namespace {
constexpr double kPi = std::numbers::pi;

AirSample sampleWith(std::initializer_list<std::pair<AirSample::Pair, AirSample::AnglePair>> pairs,
                     std::array<uint16_t, 3> ranges) {
    AirSample s;
    s.opticalPresent = true;
    for (const auto& [pair, angles] : pairs) s.pairs[pair] = angles;
    s.ranges = ranges;
    return s;
}
}  // namespace

TEST(OpticalSolve, PairByHand) {
    // 5 degrees right, 10 degrees down, 2 m: ta = tan 5, tb = tan -10, z = 2 / sqrt(1 + ta^2 + tb^2).
    PairSolution s = solvePair(900, -1800, 20000, kIdentityQuat);
    EXPECT_NEAR(s.rotated[0], 0.1716830, 2e-6);
    EXPECT_NEAR(s.rotated[1], -1.9623453, 2e-6);
    EXPECT_NEAR(s.rotated[2], -0.3460144, 2e-6);
    EXPECT_NEAR(s.azimuth, 5.0 * kPi / 180.0, 1e-6);
    EXPECT_NEAR(s.elevation, -10.0 * kPi / 180.0, 1e-6);

    // A frame quaternion of a quarter turn about z rotates the vector (x, y) -> (-y, x).
    const float h = float(std::sqrt(0.5));
    s = solvePair(900, -1800, 20000, {h, 0.0f, 0.0f, h});
    EXPECT_NEAR(s.rotated[0], 1.9623453, 2e-6);
    EXPECT_NEAR(s.rotated[1], 0.1716830, 2e-6);
    EXPECT_NEAR(s.azimuth, std::atan2(1.9623453, -0.1716830), 1e-6);
    EXPECT_NEAR(s.elevation, std::atan2(-0.3460144, -0.1716830), 1e-6);

    // Both angles 0: straight along -y.
    s = solvePair(0, 0, 20000, kIdentityQuat);
    EXPECT_EQ(s.rotated, (Vec3{0.0f, -2.0f, 0.0f}));
    EXPECT_EQ(s.azimuth, 0.0f);
    EXPECT_EQ(s.elevation, 0.0f);
}

TEST(OpticalSolve, FrameQuaternionIsUsedOnlyInStateThreeWithANonZeroW) {
    AirSample s;
    s.quaternionState = 3;
    s.frameQuaternion = {16384, 0, 0, 16384};
    const Quat q = frameQuaternion(s);
    EXPECT_FLOAT_EQ(q.w, 16384.0f / 32767.0f);  // taken as it stands, not normalised
    EXPECT_FLOAT_EQ(q.z, 16384.0f / 32767.0f);
    s.quaternionState = 2;
    EXPECT_EQ(frameQuaternion(s).w, 1.0f);
    EXPECT_EQ(frameQuaternion(s).z, 0.0f);
    s.quaternionState = 3;
    s.frameQuaternion = {0, 32767, 0, 0};  // w 0
    EXPECT_EQ(frameQuaternion(s).w, 1.0f);
    s.frameQuaternion = {};  // all zero
    EXPECT_EQ(frameQuaternion(s).w, 1.0f);
}

TEST(OpticalSolve, GroupFixesFromTheirUsablePairs) {
    std::array<InsMeasurement, 3> groups{};
    groups[2].position = {9.0f, 9.0f, 9.0f};
    // Group 1 both pairs; group 2 none (range 0); group 3 only 3b (3a misses its vertical angle).
    const AirSample s = sampleWith({{AirSample::kPair1a, {900, -1800}},
                                    {AirSample::kPair1b, {1000, -1700}},
                                    {AirSample::kPair2, {950, -1750}},
                                    {AirSample::kPair3a, {800, 0}},
                                    {AirSample::kPair3b, {700, -1600}}},
                                   {20000, 0, 21000});
    const AngleSlots slots = solveGroups(s, kIdentityQuat, groups);

    const Vec3 a = solvePair(900, -1800, 20000, kIdentityQuat).rotated;
    const Vec3 b = solvePair(1000, -1700, 20000, kIdentityQuat).rotated;
    for (size_t i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(groups[0].position[i], (a[i] + b[i]) / 2.0f);
    EXPECT_EQ(groups[0].valid, 1);
    EXPECT_NE(slots.azimuth[AngleSlots::k1a], 0.0f);
    EXPECT_NE(slots.azimuth[AngleSlots::k1b], 0.0f);

    EXPECT_EQ(groups[1].position, (Vec3{}));  // angles present, range 0: not usable
    EXPECT_EQ(groups[1].valid, 0);
    EXPECT_EQ(slots.azimuth[AngleSlots::k2], 0.0f);
    EXPECT_EQ(slots.elevation[AngleSlots::k2], 0.0f);

    EXPECT_EQ(groups[2].position, solvePair(700, -1600, 21000, kIdentityQuat).rotated);
    EXPECT_EQ(groups[2].valid, 1);
    EXPECT_EQ(slots.azimuth[AngleSlots::k3a], 0.0f);

    // No usable pair: the zero fix, the valid flag left as it was.
    std::array<InsMeasurement, 3> none{};
    none[0].position = {1.0f, 1.0f, 1.0f};
    solveGroups(sampleWith({}, {20000, 20000, 20000}), kIdentityQuat, none);
    EXPECT_EQ(none[0].position, (Vec3{}));
    EXPECT_EQ(none[0].valid, 0);
}

TEST(OpticalSolve, ScaledNormDoesNotOverflow) {
    EXPECT_DOUBLE_EQ(scaledNorm({3.0f, 4.0f, 0.0f}), 5.0);
    EXPECT_DOUBLE_EQ(scaledNorm({0.0f, 0.0f, 0.0f}), 0.0);
    const float big = 3e38f;  // its square overflows a float
    EXPECT_NEAR(scaledNorm({big, big, big}) / (double(big) * std::sqrt(3.0)), 1.0, 1e-12);
}

TEST(OpticalSolve, YawCandidateRoots) {
    // Group 2 without a fix: the sphere is centred on the origin, both roots
    // lie on it at distance L, their errors are equal and the second wins.
    std::optional<Vec3> x = yawCandidate(0.1f, -0.05f, 0.066f, {0, 0, 0}, 2.0f);
    ASSERT_TRUE(x);
    EXPECT_NEAR(norm(*x), 0.066, 1e-6);
    EXPECT_LT((*x)[1], 0.0f);  // s2 = -w / k

    // Tangent (w = 0): the line along +y touches the sphere of radius 0.5 around (0.5, 5, 0).
    x = yawCandidate(0.0f, 0.0f, 0.5f, {0.5f, 5.0f, 0.0f}, 5.0f);
    ASSERT_TRUE(x);
    EXPECT_EQ(*x, (Vec3{0.0f, 5.0f, 0.0f}));

    // The root whose distance from the origin is nearer the range.
    x = yawCandidate(0.0f, 0.0f, 0.5f, {0.0f, 5.0f, 0.0f}, 4.6f);
    ASSERT_TRUE(x);
    EXPECT_NEAR((*x)[1], 4.5, 1e-6);
    x = yawCandidate(0.0f, 0.0f, 0.5f, {0.0f, 5.0f, 0.0f}, 5.4f);
    EXPECT_NEAR((*x)[1], 5.5, 1e-6);

    // A sight line that passes the sphere by misses.
    EXPECT_FALSE(yawCandidate(0.0f, 0.0f, 0.5f, {0.6f, 5.0f, 0.0f}, 5.0f));
}

TEST(OpticalSolve, ConsensusCases) {
    struct Case {
        std::array<float, 4> candidates;
        bool valid;
        float heading;
    } cases[] = {
        {{35.0f, 36.5f, 180.0f, 34.0f}, true, (35.0f + 36.5f + 34.0f) / 3.0f},  // clusters of 3, 2, 2
        {{10.0f, 10.5f, 11.0f, 180.0f}, false, 0.0f},                            // within +-30: no count
        {{40.0f, 41.0f, -50.0f, -51.0f}, true, 40.5f},  // equal deviation: the earlier cluster
        {{40.0f, 41.5f, -50.0f, -50.5f}, true, -50.25f},  // the cluster with the smaller deviation
        {{45.0f, 180.0f, 180.0f, 180.0f}, false, 0.0f},  // one candidate is no consensus
        {{180.0f, 180.0f, 180.0f, 180.0f}, false, 0.0f},
        {{-60.0f, -61.9f, 70.0f, 180.0f}, true, -60.95f},
        {{89.5f, 90.0f, 88.0f, -89.0f}, true, 88.75f},  // 90 itself takes no part
    };
    for (const Case& c : cases) {
        const OpticalHeading h = yawConsensus(c.candidates);
        EXPECT_EQ(h.valid, c.valid) << c.candidates[0] << " " << c.candidates[1];
        if (c.valid) {
            EXPECT_NEAR(h.degrees, c.heading, 1e-5) << c.candidates[0];
        }
    }
}

TEST(OpticalSolve, AKitFrameGivesTheTrueGroupPointsAndHeading) {
    kelo::sim::AirHeadKit kit;
    const kelo::sim::AirHeadSample s = kit.sampleAt(3.0);
    std::array<InsMeasurement, 3> groups{};
    const OpticalHeading heading = opticalStage(kelo::decodeAirSample(s.bytes.data()), groups);

    // Group 2's pair looks straight at its point: its fix is the point to the
    // quantisation of the fields (0.1 mm, 1/180 degree at 2 m).
    const kelo::sim::V3 centre = s.truth.imuPosition + s.truth.attitude *
                                 kelo::sim::V3{geometry::kLeverArmGroup2[0], geometry::kLeverArmGroup2[1],
                                               geometry::kLeverArmGroup2[2]};
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(groups[1].position[i], centre[i], 5e-4) << i;
    for (const InsMeasurement& g : groups) EXPECT_EQ(g.valid, 1);

    ASSERT_TRUE(heading.valid);
    const double trueYaw = std::atan2(s.truth.attitude[1][0], s.truth.attitude[0][0]) * 180.0 / kPi;
    EXPECT_NEAR(heading.degrees, trueYaw, 0.5);
}
