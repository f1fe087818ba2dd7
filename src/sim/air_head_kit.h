#pragma once
// The virtual kit's Air head: from the ground-truth path and the sensor
// geometry it builds the Air head frames (0x69, versions 2 and 3: optical
// angles and ranges, the base station's quaternion) and the headset's
// inertial sample that goes with each, with optional noise, dropped optical
// pairs and range outliers.
//
// Geometry as the kit models it (body frame of the headset's inertial unit):
// each group's tracked point sits at its filter's lever arm; the heading
// spheres' centre is group 2's point, and each outer pair sits where the
// head unit's geometry puts it relative to that centre. A group's range is
// the distance from the base station to its tracked point; a pair's angles
// are those of the sight line to the pair.
#include <array>
#include <cstdint>

#include "kelo/kelo_fusion.h"
#include "sim/air_head_path.h"
#include "sim/sim_random.h"
#include "wire/frame.h"

namespace kelo::sim {

struct AirHeadNoise {
    double angleDegrees = 0.0;       // sigma of each optical angle
    double rangeMetres = 0.0;        // sigma of each range
    double accel = 0.0;              // sigma of each specific-force component, m/s^2
    double gyro = 0.0;               // sigma of each angular-rate component, rad/s
    double pairDropRate = 0.0;       // chance that a pair reports no angles in a frame
    double rangeOutlierRate = 0.0;   // chance that a range is off by rangeOutlierMetres
    double rangeOutlierMetres = 0.3;

    // Noise of the size a real kit shows, with a few drops and outliers.
    static AirHeadNoise realistic();
};

struct AirHeadSettings {
    uint8_t version = 3;            // 3: the frame carries the base station's tilt; 2: it does not
    double baseTilt = 0.14;         // rad about x, version 3 only
    double yawOffset = 0.35;        // rad: the headset's own yaw lags the tracking frame's by this
    AirHeadPath path = AirHeadPath::seated();
    AirHeadNoise noise{};
    uint64_t seed = 1;
    uint8_t baseBattery = 80;
    bool captureOrigin = false;     // byte 43: the fused height becomes the origin height
};

struct AirHeadSample {
    Frame bytes{};        // plain, CRC in byte 63
    HeadImuRecord imu{};  // the headset's inertial sample for this frame
    AirHeadTruth truth;
};

class AirHeadKit {
public:
    static constexpr double kFrameRateHz = 120.0;

    explicit AirHeadKit(AirHeadSettings settings = {});

    // The next frame of a head-only stream, one every 1/120 s from t = 0.
    AirHeadSample next();
    // The frame at time t (noise draws continue from the last call).
    AirHeadSample sampleAt(double t);

    const AirHeadSettings& settings() const { return m_Settings; }
    // The base station's quaternion (w, x, y, z) as the frame carries it.
    std::array<int16_t, 4> frameQuaternion() const { return m_FrameQuaternion; }

private:
    Frame encodeFrame(const AirHeadTruth& truth);
    HeadImuRecord inertialSample(const AirHeadTruth& truth);

    AirHeadSettings m_Settings;
    SimRandom m_Random;
    std::array<int16_t, 4> m_FrameQuaternion{};
    M3 m_FrameRotation{};       // the decoded frame quaternion, unit length
    double m_FrameScale = 1.0;  // its squared length
    uint64_t m_Index = 0;
};

}  // namespace kelo::sim
