/*
 * Samples the motion paths of two hands and a head and turns each step into enciphered frames,
 * together with the truth they were made from. A step counter drives everything: its tick gives
 * both the time and the sequence number, and ticks inside a configured gap are passed over. Each
 * step reads the poses, derives inertial counts from the same paths by numeric differentiation and
 * hands both to the frame encoders. While the hand and head inputs are filled, values a decoder
 * should report are written beside them. Running for a period or writing a file repeats this step
 * until the end time.
 */
#include "sim/first_gen_kit.h"

#include <algorithm>
#include <cmath>

#include "sim/truth_math.h"
#include "wire/frame.h"

namespace kelo::sim {
namespace {
using KELOVR::KQuaternion;
using KELOVR::KVector3;

// Where the controller's inertial unit sits from its optical point, in the
// unit's axes, and gravity along the filter's up axis (its third).
constexpr V3 kHandLeverArm{-0.00932, 0.0753, -0.0045};
constexpr double kStandardGravity = 9.806;
// The second difference divides by this step squared, which multiplies rounding in the positions
// by a million. The attitude needs only a first difference, so its step can be much shorter.
constexpr double kPositionStep = 1e-3;  // s
constexpr double kAttitudeStep = 1e-5;  // s
constexpr uint8_t kTouchBit = 0x20;
constexpr float kPadStep = 0.0078125f;
constexpr std::array<uint8_t, 3> kClass1Firmware{4, 2, 3};
constexpr std::array<uint8_t, 3> kClass2Firmware{4, 2, 1};

// Its own inverse: applying it twice gives the vector back.
V3 swapped(const V3& v) { return {v[0], v[2], v[1]}; }
// The filter's axes exchange the record's second and third: R_filter = P R P.
M3 filterAttitude(const Trajectory& path, double t) {
    const KQuaternion q = path.at(t).rotation;
    const M3 r = matrixOf({q.w, q.x, q.y, q.z});
    M3 out{};
    // Exchanging only rows or only columns would mirror the matrix; doing both keeps it a proper
    // rotation. For example, out[1][2] takes r[2][1].
    constexpr size_t p[3] = {0, 2, 1};
    for (size_t i = 0; i < 3; ++i)
        for (size_t j = 0; j < 3; ++j) out[i][j] = r[p[i]][p[j]];
    return out;
}
// The lever arm is fixed in the unit, so the attitude turns it before it is subtracted. A hand
// turning about a resting optical point therefore still moves this point and shows up in the
// accelerometer counts.
V3 unitPosition(const Trajectory& path, double t) {
    const KVector3 p = path.at(t).position;
    return swapped({p.x, p.y, p.z}) - filterAttitude(path, t) * kHandLeverArm;
}
KVector3 toK(const V3& v) { return {float(v[0]), float(v[1]), float(v[2])}; }

// The byte falls as the value rises: 0.5 gives 128 - 64 = 64 and 1 gives 0, while -1 would give
// 256 and is held at 254. Without touch it is the centre, 128.
uint8_t padByte(bool touching, float value) {
    if (!touching) return 128;
    return uint8_t(std::clamp(std::lround(128.0f - value / kPadStep), 0L, 254L));
}
// Raw 80 reads as 100 and raw 72 as 90; 0 and 255 both read as 0.
float batteryOf(uint8_t b) { return b >= 1 && b <= 254 ? std::floor(float(b) * 1.25f) : 0.0f; }
float quantised(float v) { return float(std::lround(v / kFirstGenPositionScale)) * kFirstGenPositionScale; }
// The current kit supplies the buttons and touchpad.
KitSettings controlSettings(const FirstGenKitSettings& s) {
    KitSettings out;
    out.recenterDoublePress = s.recenterDoublePress;
    return out;
}
}  // namespace

InertialCounts inertialCounts(const Trajectory& path, double t) {
    const double h = kPositionStep;
    // Central second difference of the unit's position, not of the optical point, so the turning
    // of the lever arm is included.
    const V3 acceleration =
        (1.0 / (h * h)) * (unitPosition(path, t + h) - 2.0 * unitPosition(path, t) + unitPosition(path, t - h));
    const M3 attitude = filterAttitude(path, t);
    const M3 toBody = transposed(attitude);
    // An accelerometer at rest measures the support against gravity, hence the plus sign: a still,
    // level unit gives about 981 counts on its third axis.
    const V3 force = toBody * (acceleration + V3{0.0, 0.0, kStandardGravity});
    const M3 ahead = filterAttitude(path, t + kAttitudeStep);
    const M3 behind = filterAttitude(path, t - kAttitudeStep);
    M3 rate{};
    for (size_t i = 0; i < 3; ++i)
        for (size_t j = 0; j < 3; ++j) rate[i][j] = (ahead[i][j] - behind[i][j]) / (2.0 * kAttitudeStep);
    const M3 w = toBody * rate;  // skew(omega_body) = R' dR/dt
    // Averaging each pair of opposite elements cancels the symmetric error that the finite
    // difference leaves in the matrix.
    const V3 omega{0.5 * (w[2][1] - w[1][2]), 0.5 * (w[0][2] - w[2][0]), 0.5 * (w[1][0] - w[0][1])};
    return {accelCounts(toK(force)), gyroCounts(toK(omega))};
}

FirstGenKit::FirstGenKit(FirstGenKitSettings settings) : m_Settings(settings), m_Controls(controlSettings(settings)) {
    // Only an all-zero version is replaced, so a version set by the caller is kept.
    if (m_Settings.firmware == std::array<uint8_t, 3>{})
        m_Settings.firmware = m_Settings.product == FirstGenProduct::Split2 ? kClass2Firmware : kClass1Firmware;
}

// Time of the next step, before any gap is skipped. The integer division gives both hands of a
// tick the same time: steps 4 and 5 of hand frames are both tick 2.
double FirstGenKit::time() const {
    const uint64_t perTick = m_Settings.product == FirstGenProduct::Hand ? 2 : 1;
    return double(m_Step / perTick) / m_Settings.frameRateHz;
}

bool FirstGenKit::sentAt(uint64_t tick) const {
    if (m_Settings.gapEvery <= 0 || m_Settings.gapLength <= 0) return true;
    // With gapEvery 4 and gapLength 2 the period is 6: ticks 0 to 3 are sent, 4 and 5 are not, and
    // 6 starts again.
    const uint64_t period = uint64_t(m_Settings.gapEvery + m_Settings.gapLength);
    return tick % period < uint64_t(m_Settings.gapEvery);
}

FirstGenHand FirstGenKit::hand(Device device, double t, uint8_t sequence, KeloData& expected) const {
    const bool left = device == Device::LeftHand;
    const Trajectory& path = left ? m_Left : m_Right;
    const Pose pose = path.at(t);
    FirstGenHand h;
    h.position = pose.position;
    const InertialCounts c = inertialCounts(path, t);
    h.accel = c.accel, h.gyro = c.gyro;
    h.rotation = pose.rotation;
    h.velocity = pose.velocity;
    h.angularVelocity = pose.angularVelocity;
    h.sequence = h.sequence2 = sequence;
    h.battery = left ? m_Settings.leftBattery : m_Settings.rightBattery;
    if (m_Settings.buttons) {
        const ControllerFields f = m_Controls.controllerAt(device, t);
        // The touch bit follows the touching flag alone, whatever the control path put there.
        h.buttons = uint8_t((f.buttons & ~kTouchBit) | (f.touching ? kTouchBit : 0));
        h.touched = f.touching ? kTouchBit : 0;
        h.touchX = padByte(f.touching, f.touchpadX);
        h.touchY = padByte(f.touching, f.touchpadY);
    }
    ControllerData& out = left ? expected.leftHand : expected.rightHand;
    out.battery = uint8_t(batteryOf(h.battery));
    out.sequence = sequence;
    return h;
}

FirstGenHead FirstGenKit::head(double t, KeloData& expected) const {
    const Pose pose = m_Head.at(t);
    FirstGenHead h;
    h.position = pose.position;
    h.origin = m_Settings.headOrigin;
    const InertialCounts c = inertialCounts(m_Head, t);
    h.accel = c.accel, h.gyro = c.gyro;
    // Exchanging two axes is a reflection, so the vector part is negated as well as swapped. This
    // is the quaternion form of filterAttitude().
    const KQuaternion& q = pose.rotation;
    // Hand frames carry the head in the filter's axes; the split layouts as it is.
    h.rotation = m_Settings.product == FirstGenProduct::Hand ? KQuaternion{-q.x, -q.z, -q.y, q.w} : q;
    h.baseBattery = m_Settings.baseBattery;
    HeadData& out = expected.head;
    // The origin is set first because the two heights below are taken relative to it. Each value
    // is rounded on its own before the subtraction, so a head at 1.7 over an origin at 1.2 is
    // expected at 0.5.
    out.originPosition = {quantised(h.origin.x), quantised(h.origin.y), quantised(h.origin.z)};
    out.position = {quantised(h.position.x), quantised(h.position.y) - out.originPosition.y, quantised(h.position.z)};
    expected.baseStation.battery = uint8_t(batteryOf(h.baseBattery));
    expected.baseStation.position.y = -out.originPosition.y;
    return h;
}

FirstGenKitFrame FirstGenKit::next() {
    const bool handFrames = m_Settings.product == FirstGenProduct::Hand;
    // Adding whole ticks when skipping a gap keeps the step's parity, which decides the hand, so
    // both hands lose the same ticks.
    const uint64_t perTick = handFrames ? 2 : 1;
    while (!sentAt(m_Step / perTick)) m_Step += perTick;
    FirstGenKitFrame out;
    const uint64_t tick = m_Step / perTick;
    out.time = double(tick) / m_Settings.frameRateHz;
    // Taken from the tick, so it jumps across a gap and wraps from 255 to 0.
    out.sequence = uint8_t(tick);
    out.left = m_Left.at(out.time), out.right = m_Right.at(out.time), out.head = m_Head.at(out.time);
    if (handFrames) {
        const bool left = m_Step % 2 == 0;
        out.device = left ? Device::LeftHand : Device::RightHand;
        const FirstGenHand h = hand(out.device, out.time, out.sequence, out.expected);
        const FirstGenHead hd = head(out.time, out.expected);
        out.bytes.push_back(
            encodeHandFrame(left ? wire::kLeftHandFrame : wire::kRightHandFrame, h, hd, m_Settings.key));
    } else {
        out.device = Device::Head;
        const FirstGenHand l = hand(Device::LeftHand, out.time, out.sequence, out.expected);
        const FirstGenHand r = hand(Device::RightHand, out.time, out.sequence, out.expected);
        const FirstGenHead hd = head(out.time, out.expected);
        const int layoutClass = m_Settings.product == FirstGenProduct::Split2 ? 2 : 1;
        auto [a, b] = encodeSplitFrames(layoutClass, m_Settings.firmware, l, r, hd, m_Settings.key);
        out.bytes = {a, b};
    }
    ++m_Step;
    return out;
}

std::vector<FirstGenKitFrame> FirstGenKit::run(double seconds) {
    std::vector<FirstGenKitFrame> frames;
    // Counted from the kit's present time, so a second call continues where the first stopped. One
    // second at 120 Hz without gaps gives 240 hand frames or 120 split pairs.
    const double end = time() + seconds;
    while (time() < end) frames.push_back(next());
    return frames;
}

bool writeFirstGenRawDataFile(const std::string& path, FirstGenKit& kit, double seconds) {
    const double end = kit.time() + seconds;
    // Each call produces one step and returns false once the end is reached; the kit stays
    // advanced afterwards.
    return writeTimedFrames(path, [&](double& time, std::vector<Frame>& frames) {
        if (!(kit.time() < end)) return false;
        FirstGenKitFrame f = kit.next();
        time = f.time;
        frames = std::move(f.bytes);
        return true;
    });
}

}  // namespace kelo::sim
