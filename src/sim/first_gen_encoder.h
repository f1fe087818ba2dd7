#pragma once
// Frame builders of the first-generation kit: hand frames 0x10/0x11 and the
// split halves 0xA5/0xA6 in both layout classes, sealed over the plain bytes
// and enciphered (bytes 1 .. 60) with the kit's key. Positions are in the
// record's axes with the ceiling mode off; inertial values are in the
// devices' raw counts (accelerometer 100 per m/s^2, gyroscope 937.5 per rad/s).
#include <array>
#include <cstdint>
#include <utility>

#include "kelo/kelo_math.h"
#include "sim/frame_encoder.h"
#include "wire/xxtea.h"

namespace kelo::sim {

constexpr float kFirstGenPositionScale = 0.0001f;  // m per count
constexpr float kAccelCountsPerMs2 = 100.0f;
constexpr float kGyroCountsPerRadS = 937.5f;
constexpr float kSplitVelocityScale = 0.002f;          // m/s per count (class 2)
constexpr float kSplitAngularScale = 2.0f / 916.7324f;  // rad/s per count (class 2)

struct FirstGenHand {
    KELOVR::KVector3 position;             // the optical fix
    std::array<int16_t, 3> accel{};        // raw counts
    std::array<int16_t, 3> gyro{};
    KELOVR::KQuaternion rotation{0.0f, 0.0f, 0.0f, 1.0f};  // class 2
    KELOVR::KVector3 velocity, angularVelocity;            // class 2, m/s and rad/s
    uint8_t buttons = 0, touched = 0, touchX = 128, touchY = 128, battery = 80, status = 0x05;
    uint8_t sequence = 0, sequence2 = 0;
};

struct FirstGenHead {
    KELOVR::KVector3 position, origin;
    std::array<int16_t, 3> accel{}, gyro{};
    KELOVR::KQuaternion rotation{0.0f, 0.0f, 0.0f, 1.0f};  // the right-hand frame's head, x y z w
    uint8_t status = 1, baseBattery = 80;
};

// Raw counts of a specific force (m/s^2) and a rate (rad/s) in the sensor's axes.
std::array<int16_t, 3> countsOf(const KELOVR::KVector3& value, double countsPerUnit);
std::array<int16_t, 3> accelCounts(const KELOVR::KVector3& specificForce);
std::array<int16_t, 3> gyroCounts(const KELOVR::KVector3& rate);

// 0x10 (left, head ignored) or 0x11 (right with head and base station).
Frame encodeHandFrame(uint8_t kind, const FirstGenHand& hand, const FirstGenHead& head, const xxtea::Key& key);
// Both halves of layout class 1 or 2 for firmware version (major, minor, patch).
std::pair<Frame, Frame> encodeSplitFrames(int layoutClass, const std::array<uint8_t, 3>& version,
                                          const FirstGenHand& left, const FirstGenHand& right,
                                          const FirstGenHead& head, const xxtea::Key& key);

}  // namespace kelo::sim
