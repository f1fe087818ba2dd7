// The virtual kit's Air head: the frame's bytes and the headset sample from
// the ground truth, worked out by hand for simple paths; noise, drops and
// outliers as asked; the kit streams with its controllers.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "fusion/sensor_geometry.h"
#include "sim/air_head_kit.h"
#include "sim/virtual_kit.h"
#include "wire/crc8.h"

using namespace kelo::sim;

namespace {
constexpr double kPi = std::numbers::pi;
constexpr double kDegree = kPi / 180.0;

int16_t i16(const kelo::Frame& f, size_t at) { return int16_t(uint16_t(f[at] | f[at + 1] << 8)); }
uint16_t u16(const kelo::Frame& f, size_t at) { return uint16_t(f[at] | f[at + 1] << 8); }

AirHeadPath stillAt(double x, double y, double z, double yaw) {
    AirHeadPath p = AirHeadPath::still();
    p.x.centre = x;
    p.y.centre = y;
    p.z.centre = z;
    p.yaw.centre = yaw;
    return p;
}
}  // namespace

TEST(AirHeadKit, AStillHeadGivesGravityAndItsYawLessTheOffset) {
    AirHeadSettings settings;
    settings.path = stillAt(0.0, -2.0, 0.3, 50.0 * kDegree);
    settings.yawOffset = 20.0 * kDegree;
    AirHeadKit kit(settings);
    const AirHeadSample s = kit.sampleAt(1.0);
    EXPECT_NEAR(s.imu.values[0], 0.0f, 1e-5f);
    EXPECT_NEAR(s.imu.values[1], 0.0f, 1e-5f);
    EXPECT_NEAR(s.imu.values[2], 9.806f, 1e-5f);
    for (int i = 3; i < 9; ++i) EXPECT_NEAR(s.imu.values[i], 0.0f, 1e-6f) << i;
    // 30 degrees about the tracking z, delivered with y up: (w, x, z, -y) of the tracking frame.
    EXPECT_NEAR(s.imu.values[9], std::cos(15.0 * kDegree), 1e-6);
    EXPECT_NEAR(s.imu.values[10], 0.0, 1e-6);
    EXPECT_NEAR(s.imu.values[11], std::sin(15.0 * kDegree), 1e-6);
    EXPECT_NEAR(s.imu.values[12], 0.0, 1e-6);
}

TEST(AirHeadKit, FrameLayoutAndRangesByHand) {
    AirHeadSettings settings;
    settings.path = stillAt(0.0, -2.0, 0.0, 0.0);
    settings.baseTilt = 0.14;
    settings.baseBattery = 77;
    AirHeadKit kit(settings);
    const kelo::Frame f = kit.sampleAt(0.0).bytes;
    EXPECT_EQ(f[0], 0x69);
    EXPECT_EQ(f[1], 3);
    EXPECT_EQ(f[2], 1);
    EXPECT_EQ(f[4], 1);
    EXPECT_EQ(f[50], 77);
    EXPECT_EQ(f[43], 0);
    EXPECT_TRUE(kelo::frameIntact(f.data()));
    // The base station's tilt about x: (cos 0.07, sin 0.07, 0, 0) in 1/32767.
    EXPECT_EQ(i16(f, 51), int16_t(std::lround(std::cos(0.07) * 32767.0)));
    EXPECT_EQ(i16(f, 53), int16_t(std::lround(std::sin(0.07) * 32767.0)));
    EXPECT_EQ(i16(f, 55), 0);
    EXPECT_EQ(i16(f, 57), 0);

    // Yaw 0, the head point at (0, -2, 0): group 2's point sits at
    // head point - (lever arm 2 + offset 2) + lever arm 2 = head point - offset 2.
    const auto& offset = kelo::fusion::geometry::kOffsetGroup2;
    const double gx = -double(offset[0]), gy = -2.0 - double(offset[1]), gz = -double(offset[2]);
    const double distance = std::sqrt(gx * gx + gy * gy + gz * gz);
    const double q2 = (std::lround(std::cos(0.07) * 32767.0) / 32767.0) * (std::lround(std::cos(0.07) * 32767.0) / 32767.0) +
                      (std::lround(std::sin(0.07) * 32767.0) / 32767.0) * (std::lround(std::sin(0.07) * 32767.0) / 32767.0);
    EXPECT_NEAR(u16(f, 27), distance / q2 / 0.0001, 0.5001);
    // Its pair: the horizontal angle of the vector seen from the tilted base
    // (a tilt about x leaves the x component), vertical from y and z.
    const double c = std::cos(0.14), sn = std::sin(0.14);
    const double by = c * gy + sn * gz, bz = -sn * gy + c * gz;  // R_x(0.14)' g
    EXPECT_NEAR(i16(f, 13), std::atan(-gx / by) / kDegree / 0.0055555555, 0.5001);
    EXPECT_NEAR(i16(f, 15), std::atan(-bz / by) / kDegree / 0.0055555555, 0.5001);

    settings.version = 2;
    const kelo::Frame identity = AirHeadKit(settings).sampleAt(0.0).bytes;
    EXPECT_EQ(identity[1], 2);
    EXPECT_EQ(i16(identity, 51), 32767);
    EXPECT_NEAR(u16(identity, 27), distance / 0.0001, 0.5001);
}

TEST(AirHeadKit, InertialSampleOfMovingPathsByHand) {
    // A head point swaying along x with a still attitude: the inertial unit
    // moves with it, f = (-A w^2 sin(w t), 0, g).
    AirHeadSettings settings;
    settings.path = stillAt(0.0, -2.0, 0.0, 0.0);
    settings.path.x = {0.0, 0.2, 0.5, 0.0};
    const double w = 2.0 * kPi * 0.5;
    const AirHeadSample sway = AirHeadKit(settings).sampleAt(0.3);
    EXPECT_NEAR(sway.imu.values[0], -0.2 * w * w * std::sin(w * 0.3), 1e-5);
    EXPECT_NEAR(sway.imu.values[2], 9.806, 1e-5);

    // A yaw swing: the body rate is the yaw rate about z, and the inertial
    // unit circles the head point.
    settings.path = stillAt(0.0, -2.0, 0.0, 0.0);
    settings.path.yaw = {0.0, 0.5, 0.25, 0.0};
    const double t = 0.7, wy = 2.0 * kPi * 0.25;
    const AirHeadSample turn = AirHeadKit(settings).sampleAt(t);
    EXPECT_NEAR(turn.imu.values[3], 0.0, 1e-8);
    EXPECT_NEAR(turn.imu.values[5], 0.5 * wy * std::cos(wy * t), 1e-7);
    // The unit sits at -c from the still head point (c the head point in the
    // body frame): its force is -(alpha x c + w x (w x c)), in the body frame.
    const V3 c = headPointInBody();
    const double rate = 0.5 * wy * std::cos(wy * t), accel = -0.5 * wy * wy * std::sin(wy * t);
    const double fx = accel * c[1] + rate * rate * c[0];
    const double fy = -accel * c[0] + rate * rate * c[1];
    EXPECT_NEAR(turn.imu.values[0], fx, 1e-5);
    EXPECT_NEAR(turn.imu.values[1], fy, 1e-5);
}

TEST(AirHeadKit, NoiseDropsAndOutliersAsAsked) {
    AirHeadSettings clean;
    AirHeadSettings noisy;
    noisy.noise = AirHeadNoise::realistic();
    AirHeadKit a(noisy), b(noisy), c(clean);
    const AirHeadSample sa = a.next(), sb = b.next(), sc = c.next();
    EXPECT_EQ(sa.bytes, sb.bytes);  // the same seed, the same stream
    EXPECT_NE(sa.bytes, sc.bytes);
    EXPECT_NE(sa.imu.values[0], sc.imu.values[0]);

    AirHeadSettings dropped;
    dropped.noise.pairDropRate = 1.0;
    const kelo::Frame f = AirHeadKit(dropped).next().bytes;
    for (size_t k = 5; k < 25; ++k) EXPECT_EQ(f[k], 0) << k;
    EXPECT_NE(u16(f, 25), 0);  // the ranges are still there

    AirHeadSettings outliers;
    outliers.noise.rangeOutlierRate = 1.0;
    outliers.noise.rangeOutlierMetres = 0.3;
    const kelo::Frame off = AirHeadKit(outliers).next().bytes;
    for (size_t k = 25; k <= 29; k += 2) EXPECT_NEAR(std::abs(int(u16(off, k)) - int(u16(sc.bytes, k))), 3000, 1) << k;
}

TEST(VirtualKit, TheAirHeadStreamsWithTheControllers) {
    KitSettings settings;
    settings.airHead = AirHeadSettings{};
    VirtualKit kit(settings);
    const std::vector<KitFrame> frames = kit.run(1.0);
    int heads = 0;
    for (const KitFrame& f : frames) {
        if (f.device != Device::Head) {
            EXPECT_FALSE(f.air);
            EXPECT_EQ(f.bytes[1], 1);
            continue;
        }
        ++heads;
        ASSERT_TRUE(f.air);
        EXPECT_EQ(f.bytes, f.air->bytes);  // no key: sent as built
        EXPECT_EQ(f.bytes[1], 3);
        EXPECT_DOUBLE_EQ(f.air->truth.time, f.time);
        EXPECT_EQ(f.expected.baseStation.battery, 80u);
    }
    EXPECT_EQ(heads, 120);
}
