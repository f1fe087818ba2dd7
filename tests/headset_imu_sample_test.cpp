// The inertial sample as the data modes build it: the network record's axes
// and quaternion order, the resting sample of replay, and the hold that keeps
// values the fusion cannot use out of it.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "platform/clock.h"
#include "transport/headset_imu_sample.h"

using namespace kelo;

namespace {
// Checks how thirteen floats become the inertial sample: three vectors, then a quaternion with w
// first. Network bytes are read into a record, networkImuSample reorders that record into a
// sample, and ImuSampleHold takes finished samples and replaces the parts that cannot be used. The
// helpers turn samples into vectors and back, so one expectation covers a whole sample.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

std::vector<float> valuesOf(const HeadImuRecord& r) { return std::vector<float>(r.values, r.values + 13); }

// The list may hold at most 13 values, as the copy has no bounds check; a shorter one leaves the
// rest at 0.
HeadImuRecord recordOf(std::initializer_list<float> values) {
    HeadImuRecord r{};
    std::copy(values.begin(), values.end(), r.values);
    return r;
}
}  // namespace

TEST(HeadsetImuSample, InitialNetworkRecordIsTheIdentityOrientationAndNothingElse) {
    const NetworkImuRecord initial = NetworkImuRecord::initial();
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(initial.values);
    // Compares bytes, not floats, because -0.0f equals 0.0f and would slip through. The 48 bytes
    // are the twelve floats before w.
    for (size_t i = 0; i < 48; ++i) ASSERT_EQ(bytes[i], 0) << i;
    EXPECT_EQ(initial.values[12], 1.0f);
    EXPECT_EQ(valuesOf(networkImuSample(initial)), (std::vector<float>{0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}));
}

TEST(HeadsetImuSample, NetworkRecordAxesAndQuaternionOrder) {
    // Vectors (1, 2, 3), (4, 5, 6), (7, 8, 9); quaternion x, y, z = 0.1, 0.2, 0.3, w = 0.9.
    NetworkImuRecord r{};
    // Each vector (x, y, z) is expected as (x, -z, y), so (1, 2, 3) becomes (1, -3, 2). The
    // quaternion keeps its x, y and z unchanged; w just moves from last to first.
    for (int i = 0; i < 9; ++i) r.values[i] = float(i + 1);
    r.values[9] = 0.1f;
    r.values[10] = 0.2f;
    r.values[11] = 0.3f;
    r.values[12] = 0.9f;
    EXPECT_EQ(valuesOf(networkImuSample(r)),
              (std::vector<float>{1, -3, 2, 4, -6, 5, 7, -9, 8, 0.9f, 0.1f, 0.2f, 0.3f}));
    // What a simulated bridge sends for a sample reads back as that sample.
    const NetworkImuRecord sent = NetworkImuRecord::fromSample(networkImuSample(r));
    EXPECT_EQ(std::vector<float>(sent.values, sent.values + 13), std::vector<float>(r.values, r.values + 13));
}

TEST(HeadsetImuSample, NetworkRecordIsReadAsLittleEndianFloats) {
    // 13 floats of 4 bytes make 52. Offsets 0, 8 and 48 are therefore values 0, 2 and 12, and
    // value 1 stays zero to show that neighbours do not mix.
    uint8_t payload[52] = {};
    const uint8_t one[] = {0x00, 0x00, 0x80, 0x3F};           // 1.0f
    const uint8_t minusTwo[] = {0x00, 0x00, 0x00, 0xC0};      // -2.0f
    const uint8_t half[] = {0x00, 0x00, 0x00, 0x3F};          // 0.5f
    std::copy(one, one + 4, payload + 0);
    std::copy(minusTwo, minusTwo + 4, payload + 8);
    std::copy(half, half + 4, payload + 48);
    const NetworkImuRecord r = NetworkImuRecord::fromBytes(payload);
    EXPECT_EQ(r.values[0], 1.0f);
    EXPECT_EQ(r.values[1], 0.0f);
    EXPECT_EQ(r.values[2], -2.0f);
    EXPECT_EQ(r.values[12], 0.5f);
}

TEST(HeadsetImuSample, RestingSampleIsLevelStillAndUnrotated) {
    // Specific force balances the fusion's gravity (0, 0, -9.806): straight up.
    EXPECT_EQ(valuesOf(restingImuSample()),
              (std::vector<float>{0, 0, 9.806f, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}));
}

TEST(HeadsetImuSample, HoldReplacesEachUnusablePartByItsLastUsableValue) {
    const HeadImuRecord initial = recordOf({0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0});
    const HeadImuRecord good = recordOf({1, 2, 3, 4, 5, 6, 7, 8, 9, 0.5f, 0.5f, 0.5f, 0.5f});
    // The three vectors and the quaternion are judged separately, and one bad component replaces
    // its whole part: a NaN in the first place also discards the 20 and 30 beside it. The size
    // limit lies between 1e6, which passes, and 2e6, which does not.
    const struct {
        const char* what;
        HeadImuRecord candidate;
        std::vector<float> expected;
    } cases[] = {
        {"all usable", recordOf({-1, -2, -3, -4, -5, -6, -7, -8, -9, 1, 0, 0, 0}),
         {-1, -2, -3, -4, -5, -6, -7, -8, -9, 1, 0, 0, 0}},
        {"NaN in the specific force", recordOf({kNaN, 20, 30, 40, 50, 60, 70, 80, 90, 0, 1, 0, 0}),
         {1, 2, 3, 40, 50, 60, 70, 80, 90, 0, 1, 0, 0}},
        {"infinity in the angular rate", recordOf({10, 20, 30, 40, -kInf, 60, 70, 80, 90, 0, 1, 0, 0}),
         {10, 20, 30, 4, 5, 6, 70, 80, 90, 0, 1, 0, 0}},
        {"beyond any sensor in the third vector", recordOf({10, 20, 30, 40, 50, 60, 70, 2e6f, 90, 0, 1, 0, 0}),
         {10, 20, 30, 40, 50, 60, 7, 8, 9, 0, 1, 0, 0}},
        {"NaN in the orientation", recordOf({10, 20, 30, 40, 50, 60, 70, 80, 90, 0, 0, kNaN, 0}),
         {10, 20, 30, 40, 50, 60, 70, 80, 90, 0.5f, 0.5f, 0.5f, 0.5f}},
        {"everything unusable", recordOf({kNaN, kNaN, kNaN, kInf, kInf, kInf, -kInf, 0, 0, kNaN, 0, 0, 0}),
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 0.5f, 0.5f, 0.5f, 0.5f}},
        {"the largest usable value passes", recordOf({1e6f, -1e6f, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}),
         {1e6f, -1e6f, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        // A new hold for each case keeps one case's values out of the next. Admitting good first
        // makes the fallback differ from the initial sample, so a hold that always returned to its
        // start would fail.
        ImuSampleHold hold("a test", initial, platform::systemSteadyMs);
        hold.admit(good);
        EXPECT_EQ(valuesOf(hold.admit(c.candidate)), c.expected) << c.what;
    }
}

TEST(HeadsetImuSample, HoldStartsFromItsInitialSampleAndCountsWhatItReplaced) {
    // The 9 in the initial specific force tells a fallback to this sample apart from plain zeros.
    ImuSampleHold hold("a test", recordOf({0, 0, 9, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}), platform::systemSteadyMs);
    const HeadImuRecord broken = recordOf({kNaN, 0, 0, kNaN, 0, 0, 1, 1, 1, kNaN, 0, 0, 0});
    EXPECT_EQ(valuesOf(hold.admit(broken)), (std::vector<float>{0, 0, 9, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0}));
    hold.admit(broken);
    // Replaced parts are counted, not samples: force, rate and orientation are held in both calls,
    // 3 * 2 = 6.
    EXPECT_EQ(hold.heldCount(), 6u);
}
