/*
 * Turns the true pose at a time into what the base station and the headset would report for it.
 * The constructor fixes the base station's quaternion once; each sample then takes the truth from
 * the path, encodes the optical frame and builds the inertial record. Both draw noise from one
 * random generator, so the output depends on the seed and on the order of draws, and adding or
 * moving a draw changes all later noise. Ranges and angles are expressed in the frame that the
 * rounded quaternion describes, not in the one the settings asked for.
 */
#include "sim/air_head_kit.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "fusion/sensor_geometry.h"
#include "wire/crc8.h"
#include "wire/frame_fields.h"

namespace kelo::sim {
namespace {
namespace geometry = fusion::geometry;

// Air head frame layout.
constexpr size_t kOffVersion = wire::kVersionByte;
constexpr size_t kOffDevice = wire::kDeviceByte;
constexpr size_t kOffOptical = 4;
constexpr size_t kOffFirstPair = 5;  // 1b, 1a, 2, 3a, 3b: horizontal, vertical
constexpr size_t kPairBytes = 4;
constexpr size_t kOffFirstRange = 25;  // groups 1, 2, 3
constexpr size_t kOffOriginCapture = 43;
constexpr size_t kOffBaseBattery = 50;
constexpr size_t kOffFrameQuaternion = 51;  // w, x, y, z
constexpr uint8_t kQuaternionUsable = 3;
constexpr double kDegreesPerCount = 0.0055555555;
constexpr double kMetresPerCount = 0.0001;
constexpr double kQuaternionCounts = 32767.0;
constexpr double kRadToDeg = 57.29577951308232;

V3 toV3(const fusion::Vec3& v) { return {double(v[0]), double(v[1]), double(v[2])}; }

// A pair as the frame orders them, with its group and where it sits.
struct PairModel {
    int group;  // 0, 1, 2
    V3 body;
};
std::array<PairModel, 5> pairModels() {
    const V3 centre = toV3(geometry::kLeverArmGroup2);
    const V3 reference = toV3(geometry::kReferencePoint);
    // Shifts a point given relative to the reference point so that the reference lands on group
    // 2's point, keeping the outer pairs' spacing around it.
    auto onHead = [&](const fusion::Vec3& p) { return toV3(p) - reference + centre; };
    return {{{0, onHead(geometry::kPoint1b)},
             {0, onHead(geometry::kPoint1a)},
             {1, centre},
             {2, onHead(geometry::kPoint3a)},
             {2, onHead(geometry::kPoint3b)}}};
}

// Rounds to the nearest count and saturates symmetrically, so -32768 is never produced. One degree
// at kDegreesPerCount gives 180.
int16_t countsOf(double value, double unit) {
    const double counts = std::round(value / unit);
    return int16_t(std::clamp(counts, -32767.0, 32767.0));
}

uint16_t rangeCounts(double metres) {
    const double counts = std::round(metres / kMetresPerCount);
    // The lower bound keeps a range from being written as 0, even when noise drives it negative. 2
    // m gives 20000 counts, and anything beyond 6.5535 m saturates.
    return uint16_t(std::clamp(counts, 1.0, 65535.0));
}
}  // namespace

AirHeadNoise AirHeadNoise::realistic() {
    AirHeadNoise n;
    n.angleDegrees = 0.02;
    n.rangeMetres = 0.002;
    n.accel = 0.03;
    n.gyro = 0.003;
    n.pairDropRate = 0.02;
    n.rangeOutlierRate = 0.005;
    return n;
}

// The seed is read from m_Settings, not from the moved-from parameter, which relies on m_Settings
// being declared before m_Random.
AirHeadKit::AirHeadKit(AirHeadSettings settings) : m_Settings(std::move(settings)), m_Random(m_Settings.seed) {
    m_FrameRotation = rotationFromAngles(0.0, 0.0, 0.0);
    DQuat q{1.0, 0.0, 0.0, 0.0};
    if (m_Settings.version == kQuaternionUsable) q = quaternionOf(rotationFromAngles(0.0, 0.0, m_Settings.baseTilt));
    m_FrameQuaternion = {countsOf(q.w, 1.0 / kQuaternionCounts), countsOf(q.x, 1.0 / kQuaternionCounts),
                         countsOf(q.y, 1.0 / kQuaternionCounts), countsOf(q.z, 1.0 / kQuaternionCounts)};
    if (m_Settings.version != kQuaternionUsable) return;  // the fusion takes the identity
    // Decoding the rounded counts gives the kit the same quaternion a reader of the frame gets.
    // Rounding leaves it slightly off unit length: a tilt of 0.14 gives w 32687 and x 2292, whose
    // squared length is about 1.000016.
    const DQuat decoded{m_FrameQuaternion[0] / kQuaternionCounts, m_FrameQuaternion[1] / kQuaternionCounts,
                        m_FrameQuaternion[2] / kQuaternionCounts, m_FrameQuaternion[3] / kQuaternionCounts};
    m_FrameRotation = matrixOf(decoded);
    m_FrameScale = decoded.w * decoded.w + decoded.x * decoded.x + decoded.y * decoded.y + decoded.z * decoded.z;
}

// Frame 120 falls at t = 1 s. Calling sampleAt directly does not advance this index, but it does
// use up noise draws.
AirHeadSample AirHeadKit::next() { return sampleAt(double(m_Index++) / kFrameRateHz); }

AirHeadSample AirHeadKit::sampleAt(double t) {
    AirHeadSample s;
    s.truth = m_Settings.path.at(t);
    s.bytes = encodeFrame(s.truth);
    s.imu = inertialSample(s.truth);
    return s;
}

Frame AirHeadKit::encodeFrame(const AirHeadTruth& truth) {
    const AirHeadNoise& noise = m_Settings.noise;
    Frame f{};
    f[0] = wire::kCurrentFrame;
    f[kOffVersion] = m_Settings.version;
    f[kOffDevice] = wire::kDeviceHead;
    f[kOffOptical] = 1;

    std::array<double, 3> groupDistance{};
    for (size_t k = 0; k < 3; ++k) {
        groupDistance[k] = length(truth.imuPosition + truth.attitude * toV3(geometry::kLeverArms[k]));
        // Applying a quaternion without normalising it stretches a vector by its squared length;
        // the division cancels that. Noise goes only into the written range, while groupDistance
        // stays exact for the sight lines below.
        double measured = groupDistance[k] / m_FrameScale + m_Random.normal(noise.rangeMetres);
        if (m_Random.chance(noise.rangeOutlierRate))
            measured += m_Random.uniform() < 0.5 ? -noise.rangeOutlierMetres : noise.rangeOutlierMetres;
        frame::putU16(f.data(), kOffFirstRange + 2 * k, rangeCounts(measured));
    }

    const M3 toBase = transposed(m_FrameRotation);
    const std::array<PairModel, 5> pairs = pairModels();
    for (size_t i = 0; i < pairs.size(); ++i) {
        const V3 world = truth.imuPosition + truth.attitude * pairs[i].body;
        const V3 sight = (groupDistance[size_t(pairs[i].group)] / length(world)) * world;
        const V3 v = (1.0 / m_FrameScale) * (toBase * sight);
        // Only points in front of the base station, y < 0 in its own frame, can be seen. The
        // negated test also skips y = 0 and NaN, and the zeros from the frame's initialisation
        // then stand as the angles.
        if (!(v[1] < 0.0) || m_Random.chance(noise.pairDropRate)) continue;  // not seen: both angles 0
        // For v = (0.5, -2, 0) the horizontal angle is atan(0.25), about 14.04 degrees, which is
        // written as 2527 counts.
        const double horizontal = std::atan(-v[0] / v[1]) * kRadToDeg + m_Random.normal(noise.angleDegrees);
        const double vertical = std::atan(-v[2] / v[1]) * kRadToDeg + m_Random.normal(noise.angleDegrees);
        frame::putI16(f.data(), kOffFirstPair + kPairBytes * i, countsOf(horizontal, kDegreesPerCount));
        frame::putI16(f.data(), kOffFirstPair + kPairBytes * i + 2, countsOf(vertical, kDegreesPerCount));
    }

    f[kOffOriginCapture] = m_Settings.captureOrigin ? 1 : 0;
    f[kOffBaseBattery] = m_Settings.baseBattery;
    for (size_t i = 0; i < 4; ++i) frame::putI16(f.data(), kOffFrameQuaternion + 2 * i, m_FrameQuaternion[i]);
    // Sealing comes last because the checksum has to cover the finished fields.
    sealFrame(f.data());
    return f;
}

HeadImuRecord AirHeadKit::inertialSample(const AirHeadTruth& truth) {
    const AirHeadNoise& noise = m_Settings.noise;
    // Values 6 to 8 are not filled below and stay zero.
    HeadImuRecord r{};
    for (size_t i = 0; i < 3; ++i) {
        r.values[i] = float(truth.specificForce[i] + m_Random.normal(noise.accel));
        r.values[3 + i] = float(truth.angularRate[i] + m_Random.normal(noise.gyro));
    }
    // The headset reports its own yaw, which lags the tracking frame's, in
    // its y-up axes: (w, x, y, z) of the tracking frame go out as (w, x, z, -y).
    const DQuat q = quaternionOf(rotationFromAngles(-m_Settings.yawOffset, 0.0, 0.0) * truth.attitude);
    r.values[9] = float(q.w);
    r.values[10] = float(q.x);
    r.values[11] = float(q.z);
    r.values[12] = float(-q.y);
    return r;
}

}  // namespace kelo::sim
