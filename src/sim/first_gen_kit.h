#pragma once
// The virtual kit of the first generation: both hands and the head on the
// kit's trajectories, sent as hand frames (0x10 left, 0x11 right with the
// head) or as split pairs (0xA5 then 0xA6) of either layout class. Hands
// carry the optical fix and the raw inertial counts an inertial unit on the
// trajectory measures, in the axes of the controller filter; sequence numbers
// may skip frames that were never sent. Every step comes with its truth.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "kelo/kelo_data.h"
#include "sim/first_gen_encoder.h"
#include "sim/virtual_kit.h"

namespace kelo::sim {

enum class FirstGenProduct { Hand, Split1, Split2 };

struct FirstGenKitSettings {
    FirstGenProduct product = FirstGenProduct::Hand;
    xxtea::Key key{};                  // the kit's configured frame key
    double frameRateHz = 120.0;        // samples per hand and second
    // Every gapEvery-th sample of a hand is followed by gapLength samples that
    // are never sent (0: no gaps); the sequence number runs on regardless.
    int gapEvery = 0;
    int gapLength = 0;
    bool buttons = true;               // press cycles and touchpad as the current kit
    bool recenterDoublePress = false;  // the recenter press doubled (KitSettings)
    std::array<uint8_t, 3> firmware{}; // zero: 4.2.3 for class 1, 4.2.1 for class 2
    KELOVR::KVector3 headOrigin{0.0f, 1.2f, -2.0f};
    uint8_t leftBattery = 80, rightBattery = 72, baseBattery = 64;  // raw bytes
};

struct FirstGenKitFrame {
    std::vector<Frame> bytes;  // as sent, enciphered: one hand frame or both halves
    Device device = Device::LeftHand;  // hand frames: the hand; split pairs: Head (all devices)
    double time = 0.0;
    uint8_t sequence = 0;
    Pose left, right, head;    // truth, record axes (before the origin is lowered)
    // The decoder's record fields that follow exactly from this step: buttons,
    // touch, battery and, for the head, position and origin. Hand poses come
    // from the filters: compare them with the truth.
    KeloData expected{};
};

// The counts of a hand at time t, for a trajectory in record axes: the
// specific force and rate an inertial unit sitting at the filter's lever arm
// from the optical point measures, in the controller filter's axes.
struct InertialCounts {
    std::array<int16_t, 3> accel{}, gyro{};
};
InertialCounts inertialCounts(const Trajectory& path, double t);

class FirstGenKit {
public:
    explicit FirstGenKit(FirstGenKitSettings settings = {});

    FirstGenKitFrame next();
    std::vector<FirstGenKitFrame> run(double seconds);
    double time() const;
    const FirstGenKitSettings& settings() const { return m_Settings; }

private:
    bool sentAt(uint64_t tick) const;
    FirstGenHand hand(Device device, double t, uint8_t sequence, KeloData& expected) const;
    FirstGenHead head(double t, KeloData& expected) const;

    FirstGenKitSettings m_Settings;
    VirtualKit m_Controls;  // button, touchpad and pose paths of the current kit
    Trajectory m_Head = Trajectory::head();
    Trajectory m_Left = Trajectory::leftHand();
    Trajectory m_Right = Trajectory::rightHand();
    uint64_t m_Step = 0;  // hand frames: two steps per tick; split: one
};

bool writeFirstGenRawDataFile(const std::string& path, FirstGenKit& kit, double seconds);

}  // namespace kelo::sim
