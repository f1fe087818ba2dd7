#pragma once
// The virtual kit: a head and two controllers on their trajectories, sending
// 0x69 frames interleaved head, left, right at the kit's rate, each frame
// with the exact state it encodes and the tracking record a correct decoder
// holds after it.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "wire/xxtea.h"
#include "kelo/kelo_data.h"
#include "sim/air_head_kit.h"
#include "sim/frame_encoder.h"
#include "sim/record_stamp.h"
#include "sim/trajectory.h"

namespace kelo::sim {

struct KitSettings {
    uint8_t version = kVersionPose;       // 1 or 4
    std::optional<xxtea::Key> key;        // frames enciphered when set
    double frameRateHz = 120.0;           // per device
    KELOVR::KVector3 headOrigin{0.0f, 1.2f, -2.0f};
    bool ceiling = false;
    uint8_t headStatus = 0x01;            // status flag set: no status hold
    uint8_t controllerStatus = 0x01;
    KELOVR::KQuaternion baseRotation{0.0f, 0.0f, 0.0f, 1.0f};
    uint8_t leftBattery = 100;
    uint8_t rightBattery = 90;
    uint8_t baseBattery = 80;
    // The recenter button (0x08) is pressed twice within its hold, which
    // recenters the first generation's filters; off, every press is single.
    bool recenterDoublePress = false;
    // When set, the head is the Air head: its frames are the Air head's
    // (versions 2 and 3) and each comes with the headset's inertial sample.
    std::optional<AirHeadSettings> airHead;
    // Pose and inputs follow from a stamp, the frame's number in the stream,
    // instead of the trajectories (sim/record_stamp.h: a torn copy of the
    // record is found). Not with the Air head.
    bool stamped = false;
};

struct KitFrame {
    Frame bytes;    // as sent: enciphered when the kit has a key
    Frame plain;    // before enciphering
    Device device = Device::Head;
    double time = 0.0;  // s since the kit started
    Pose truth;         // the exact pose the frame was built from (pose frames)
    // The decoder's working record after this frame: quantised values,
    // depth negated where the frame says so, heights lowered by the head
    // origin, rotations normalised. Assumes a fresh decoder and no origin
    // set by the client. An Air head's pose comes from the fusion: for its
    // frames `expected` holds the base battery only, the truth is in `air`.
    KeloData expected;
    // Air head frames: the plain frame, the inertial sample that goes with
    // it and the ground truth it was built from.
    std::optional<AirHeadSample> air;
};

class VirtualKit {
public:
    explicit VirtualKit(KitSettings settings = {});

    KitFrame next();
    std::vector<KitFrame> run(double seconds);

    // Time of the next frame and the spacing of frames (all devices).
    double time() const;
    double framePeriod() const;

    // Input state of a hand at t (exposed so tests can find presses).
    ControllerFields controllerAt(Device hand, double t) const;
    HeadFields headAt(double t) const;

private:
    void applyHead(const HeadFields& fields);
    void applyController(Device hand, const ControllerFields& fields);

    KitSettings m_Settings;
    Trajectory m_Head = Trajectory::head();
    Trajectory m_Left = Trajectory::leftHand();
    Trajectory m_Right = Trajectory::rightHand();
    std::optional<AirHeadKit> m_AirHead;
    uint64_t m_FrameIndex = 0;
    uint8_t m_Sequence[3] = {0, 0, 0};
    KeloData m_Expected{};
    bool m_HeadDecoded = false;
};

// Writes the frames `next` gives (false: the end) with their times as a
// raw-data file whose delays replay them at that pace.
bool writeTimedFrames(const std::string& path, const std::function<bool(double&, std::vector<Frame>&)>& next);
// Writes `seconds` of the kit as a raw-data file whose delays replay it at
// the kit's rate (whole milliseconds, the rounding carried over). With an
// Air head, its headset samples go beside the recording, at
// imuSidecarPath(path) (wire/imu_sidecar_record.h); without one, whatever
// is there is removed.
bool writeKitRawDataFile(const std::string& path, VirtualKit& kit, double seconds);

}  // namespace kelo::sim
