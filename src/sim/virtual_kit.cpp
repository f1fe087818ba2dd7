/*
 * Generates the kit's frame stream and, in step with it, the record a decoder should hold. Each
 * call of next() derives the time and device from the frame index, builds the fields, encodes them
 * and applies the same fields to the expected record, which carries over from frame to frame.
 * Controller heights depend on the last head origin applied, so frames must be taken in order. The
 * writers turn such a stream into a raw-data file, with headset samples beside it when there are
 * any.
 */
#include "sim/virtual_kit.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>

#include "base/logging.h"
#include "wire/imu_sidecar_record.h"
#include "wire/raw_record.h"
#include "base/packed_record_access.h"

namespace kelo::sim {
namespace {
using KELOVR::KVector3;

constexpr int kDevices = 3;
// Resting origin y of a fresh decoder, before any head frame.
constexpr float kUnsetOriginY = -1.0f;

// Buttons: every press cycle one of these is held for kPressSeconds.
constexpr uint8_t kPressOrder[] = {0x02, 0x10, 0x01, 0x04, 0x08};
// Five buttons at 1.5 s each make the press pattern repeat after 7.5 s.
constexpr double kPressCycleSeconds = 1.5;
constexpr double kPressSeconds = 0.2;
// A double press of the recenter button: up again inside its hold, then down
// once more, well within the detector's 300 ms.
constexpr uint8_t kRecenterButton = 0x08;
// A double press is down from 0 to 0.08 s, up until 0.14 s and down again until 0.2 s.
constexpr double kFirstPressUp = 0.08;
constexpr double kSecondPressDown = 0.14;
// Touchpad: touched for the second half of each cycle, finger on a circle.
constexpr double kTouchCycleSeconds = 2.0;
constexpr double kTouchRadius = 0.7;
// Batteries drain by one level a minute and never reach "no controller".
constexpr double kBatteryDrainSeconds = 60.0;

// Steps down at whole minutes: a start of 80 gives 78 at t = 125 s. The floor of 1 also lifts a
// start of 0.
uint8_t drained(uint8_t start, double t) {
    double level = double(start) - std::floor(t / kBatteryDrainSeconds);
    return uint8_t(std::max(1.0, level));
}

void putPose(const Pose& pose, KVector3& position, KELOVR::KQuaternion& rotation, KVector3& velocity,
             KVector3& angular) {
    // The record must hold what survives the wire format, not the exact pose, or comparisons with
    // a decoder would fail on rounding.
    Pose decoded = expectedPose(pose);
    position = decoded.position;
    rotation = decoded.rotation;
    velocity = decoded.velocity;
    angular = decoded.angularVelocity;
}
}  // namespace

KELO_PACKED_RECORD_ACCESS VirtualKit::VirtualKit(KitSettings settings) : m_Settings(settings) {
    // With the Air head no head frame changes this origin, so it stays at -1 and controller
    // heights come out 1 m higher: 1.10 becomes 2.10.
    m_Expected.head.originPosition.y = kUnsetOriginY;
    if (m_Settings.airHead) m_AirHead.emplace(*m_Settings.airHead);
}

// At 120 Hz per device the three devices share 360 frames a second, one about every 2.78 ms.
double VirtualKit::framePeriod() const { return 1.0 / (m_Settings.frameRateHz * kDevices); }
// Multiplying the index instead of adding up periods keeps rounding errors from accumulating over
// a long run.
double VirtualKit::time() const { return double(m_FrameIndex) * framePeriod(); }

HeadFields VirtualKit::headAt(double t) const {
    HeadFields fields;
    fields.header.version = m_Settings.version;
    fields.header.status = m_Settings.headStatus;
    fields.pose = m_Head.at(t);
    fields.origin = m_Settings.headOrigin;
    fields.baseBattery = drained(m_Settings.baseBattery, t);
    fields.ceiling = m_Settings.ceiling;
    fields.baseRotation = m_Settings.baseRotation;
    return fields;
}

// Depends only on the settings, hand and t, and leaves the sequence number for next() to fill in.
// t must not be negative, as the cycle number is cast to an unsigned index.
ControllerFields VirtualKit::controllerAt(Device hand, double t) const {
    const bool left = hand == Device::LeftHand;
    // The right hand runs half a cycle behind so both are rarely pressed at once.
    const double shifted = left ? t : t + kPressCycleSeconds / 2.0;
    ControllerFields fields;
    fields.header.version = m_Settings.version;
    fields.header.status = m_Settings.controllerStatus;
    fields.pose = (left ? m_Left : m_Right).at(t);

    // For the left hand at t = 1.6 s the cycle is 1 and held is 0.1 s, so kPressOrder[1], 0x10, is
    // down. The right hand reaches that cycle at t = 0.75 s.
    const double cycle = std::floor(shifted / kPressCycleSeconds);
    const double held = shifted - cycle * kPressCycleSeconds;
    if (held < kPressSeconds) fields.buttons = kPressOrder[uint64_t(cycle) % std::size(kPressOrder)];
    if (m_Settings.recenterDoublePress && fields.buttons == kRecenterButton && held >= kFirstPressUp &&
        held < kSecondPressDown)
        fields.buttons = 0;

    const double inTouch = std::fmod(shifted, kTouchCycleSeconds);
    fields.touching = inTouch >= kTouchCycleSeconds / 2.0;
    if (fields.touching) {
        // Touching covers only angles from pi to 2 pi, so the finger runs along the half circle
        // with y at or below zero: at inTouch = 1.5 s it is at about (0, -0.7).
        double angle = 2.0 * std::numbers::pi * inTouch / kTouchCycleSeconds;
        fields.touchpadX = float(kTouchRadius * std::cos(angle));
        fields.touchpadY = float(kTouchRadius * std::sin(angle));
    }
    // Uses t rather than shifted, so both hands drain at the same moments.
    fields.battery = drained(left ? m_Settings.leftBattery : m_Settings.rightBattery, t);
    fields.ceiling = m_Settings.ceiling;
    return fields;
}

KitFrame VirtualKit::next() {
    KitFrame out;
    out.time = time();
    // Device values start at 1 and the sequence slots at 0: frame index 4 gives device value 2 and
    // slot 1.
    out.device = Device(uint8_t(m_FrameIndex % kDevices) + 1);
    uint8_t& sequence = m_Sequence[uint8_t(out.device) - 1];
    if (out.device == Device::Head && m_AirHead) {
        out.air = m_AirHead->sampleAt(out.time);
        out.plain = out.air->bytes;
        // Only the battery is tracked here. applyHead() is not called, so m_HeadDecoded stays
        // false and controller depths are not negated for the ceiling flag.
        m_Expected.baseStation.battery = m_AirHead->settings().baseBattery;
    } else if (out.device == Device::Head) {
        HeadFields fields = headAt(out.time);
        fields.header.sequence = sequence;
        // Stamping comes before truth, encoding and applyHead(), so all three see the same fields.
        // The stamp is the low 16 bits of the frame index and wraps after 65536 frames.
        if (m_Settings.stamped) fields = stampedHead(fields, uint16_t(m_FrameIndex));
        out.truth = fields.pose;
        out.plain = encodeHeadFrame(fields);
        applyHead(fields);
    } else {
        ControllerFields fields = controllerAt(out.device, out.time);
        fields.header.sequence = sequence;
        if (m_Settings.stamped) fields = stampedController(fields, uint16_t(m_FrameIndex));
        out.truth = fields.pose;
        out.plain = encodeControllerFrame(out.device, fields);
        applyController(out.device, fields);
    }
    // Each device counts its own frames, and the 8-bit number wraps from 255 to 0.
    ++sequence;
    ++m_FrameIndex;
    out.bytes = out.plain;
    // Only the copy in bytes is enciphered; plain keeps the readable frame.
    if (m_Settings.key) encipherCurrentFrame(out.bytes, *m_Settings.key);
    out.expected = m_Expected;
    return out;
}

// Continues from the kit's current time, so consecutive runs join without a gap. A frame due
// exactly at the end is left for the next run.
std::vector<KitFrame> VirtualKit::run(double seconds) {
    std::vector<KitFrame> frames;
    const double end = time() + seconds;
    while (time() < end) frames.push_back(next());
    return frames;
}

KELO_PACKED_RECORD_ACCESS void VirtualKit::applyHead(const HeadFields& fields) {
    HeadData& head = m_Expected.head;
    head.statusFlag = fields.header.status & 1u;
    putPose(fields.pose, head.position, head.rotation, head.velocity, head.angularVelocity);
    head.originPosition = expectedPosition(fields.origin);
    // The origin has to be stored first, since the height is taken relative to it: y = 1.60 with
    // an origin at 1.2 gives 0.40. The ceiling flag below negates the head's depth but not the
    // origin's.
    head.position.y -= head.originPosition.y;
    m_Expected.baseStation.battery = fields.baseBattery;
    if (fields.ceiling) head.position.z = -head.position.z;
    m_HeadDecoded = true;
}

KELO_PACKED_RECORD_ACCESS void VirtualKit::applyController(Device hand, const ControllerFields& fields) {
    ControllerData& c = hand == Device::LeftHand ? m_Expected.leftHand : m_Expected.rightHand;
    c.sequence = fields.header.sequence;
    c.statusFlag = fields.header.status & 1u;
    putPose(fields.pose, c.position, c.rotation, c.velocity, c.angularVelocity);
    // The touch bit follows touching alone; one set in fields.buttons is masked out first.
    c.buttons = (fields.buttons & kButtonMask & ~kButtonTouch) | (fields.touching ? kButtonTouch : 0);
    c.touchpadX = expectedTouchpad(quantiseTouchpad(fields.touching, fields.touchpadX));
    c.touchpadY = expectedTouchpad(quantiseTouchpad(fields.touching, fields.touchpadY));
    c.touched = fields.touching ? 1 : 0;
    c.battery = fields.battery;
    // Uses the origin of the last head frame applied, so a changed origin reaches a controller
    // only with its own next frame.
    c.position.y -= m_Expected.head.originPosition.y;
    // The controller's ceiling flag only counts once a pose head is known.
    if (m_HeadDecoded && fields.ceiling) c.position.z = -c.position.z;
}

// The callback sets the time and the frames of each step. The vector is reused between calls, so a
// callback that leaves it alone gets the previous frames written again.
bool writeTimedFrames(const std::string& path, const std::function<bool(double&, std::vector<Frame>&)>& next) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) {
        KLOG_WARN("cannot write kit recording {}", path);
        return false;
    }
    constexpr int64_t kMaxDelayMs = 127;
    int64_t previousMs = -1;
    double time = 0.0;
    std::vector<Frame> frames;
    while (next(time, frames)) {
        // Rounding the absolute time carries the remainder over: frames at 0, 2.78, 5.56 and 8.33
        // ms fall on 0, 3, 6 and 8, giving delays of 3, 3 and 2.
        const int64_t atMs = std::llround(time * 1000.0);
        for (const Frame& bytes : frames) {
            // The first record has no predecessor and gets 0, as do further frames of the same
            // step and times that run backwards. The delay must fit an int8_t, so a gap of 500 ms
            // is stored as 127 and the rest is not made up later.
            const int64_t delay = previousMs < 0 ? 0 : std::clamp<int64_t>(atMs - previousMs, 0, kMaxDelayMs);
            previousMs = atMs;
            const RawRecord record = makeRawRecord(int8_t(delay), bytes);
            file.write(reinterpret_cast<const char*>(record.data()), std::streamsize(record.size()));
        }
    }
    // Flushing before the state is read lets a failed write of buffered data show up in the
    // result.
    file.flush();
    return bool(file);
}

// Advances the caller's kit, so a second call records the stretch that follows.
bool writeKitRawDataFile(const std::string& path, VirtualKit& kit, double seconds) {
    const double end = kit.time() + seconds;
    // The Air head's samples go beside the recording, as the library's own
    // recordings keep them: each with the index of its frame's record.
    std::vector<ImuSidecarSample> samples;
    uint64_t record = 0;
    const bool written = writeTimedFrames(path, [&](double& time, std::vector<Frame>& frames) {
        if (!(kit.time() < end)) return false;
        KitFrame frame = kit.next();
        time = frame.time;
        frames = {frame.bytes};
        if (frame.air) {
            // The index is taken before record is incremented, so it names this frame's own
            // record, counted from 0. The time is in microseconds and the check covers the bytes
            // as sent, enciphered or not.
            samples.push_back({record, uint64_t(std::llround(frame.time * 1e6)), imuSidecarFrameCheck(frame.bytes),
                               frame.air->imu});
        }
        ++record;
        return true;
    });
    const std::string sidecar = imuSidecarPath(path);
    if (samples.empty()) {
        // Whatever was beside an earlier recording of that name is not this one's.
        std::error_code ignored;
        // A missing file is the usual case here, so the outcome of the removal does not affect the
        // result.
        std::filesystem::remove(sidecar, ignored);
        return written;
    }
    std::ofstream file(sidecar, std::ios::binary | std::ios::trunc);
    const ImuSidecarHeaderBytes header = imuSidecarHeader();
    file.write(reinterpret_cast<const char*>(header.data()), std::streamsize(header.size()));
    for (const ImuSidecarSample& sample : samples) {
        const ImuSidecarSampleBytes bytes = encodeImuSidecarSample(sample);
        file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    file.flush();
    if (!file) KLOG_WARN("cannot write the kit's headset samples {}", sidecar);
    // Succeeds only when both the recording and its sidecar were written.
    return written && bool(file);
}

}  // namespace kelo::sim
