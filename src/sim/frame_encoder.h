#pragma once
// Frame builders of the virtual kit: one per frame kind the library reads.
// Tracking frames are built from physical values in the record's axes (y up,
// in front of the base station z < 0) and quantised by each field's scale;
// the expected*() helpers give the values a correct decoder makes of them.
#include <array>
#include <cstddef>
#include <cstdint>

#include "wire/frame.h"
#include "wire/xxtea.h"
#include "kelo/kelo_math.h"

namespace kelo::sim {

using Frame = std::array<uint8_t, 64>;

constexpr uint8_t kKindCurrent = wire::kCurrentFrame;
constexpr uint8_t kKindCmdReply = wire::kCommandReply;
constexpr uint8_t kKindNoticeC1 = wire::kNoticeC1;
constexpr uint8_t kKindNoticeC3 = wire::kNoticeC3;
constexpr uint8_t kKindNoticeC5 = wire::kNoticeC5;
constexpr uint8_t kKindDevicesGone = wire::kDevicesGone;
constexpr uint8_t kKindDevicesPresent = wire::kDevicesPresent;

// Protocol versions of the pose-carrying frames; 4 adds the diagnostics step.
constexpr uint8_t kVersionPose = 1;
constexpr uint8_t kVersionPoseDiagnostics = wire::kDiagnosticsVersion;

enum class Device : uint8_t { Head = 1, LeftHand = 2, RightHand = 3 };

// Field scales, as the decoder multiplies them in single precision.
constexpr float kPositionScale = 0.0001f;     // m
constexpr float kQuaternionScale = 0.0001f;
constexpr float kVelocityScale = 0.001f;      // m/s
constexpr float kAngularScale = 0.001f;       // rad/s
constexpr float kBaseQuaternionScale = 32767.0f;
constexpr float kTouchpadScale = 0.0078125f;  // 1/128
constexpr uint8_t kTouchpadCentre = 128;
constexpr uint8_t kTouchpadMax = 254;
constexpr uint8_t kTouchpadNoTouch = 255;
constexpr uint8_t kButtonTouch = 0x20;
constexpr uint8_t kButtonMask = 0x3F;

struct Pose {
    KELOVR::KVector3 position;
    KELOVR::KQuaternion rotation;
    KELOVR::KVector3 velocity;
    KELOVR::KVector3 angularVelocity;
};

// Bytes 0..5 shared by head and controller frames.
struct FrameHeader {
    uint8_t version = kVersionPose;
    uint8_t sequence = 0;
    uint8_t status = 0x01;  // bit 0 status flag, higher bits diagnostics
};

struct HeadFields {
    FrameHeader header;
    Pose pose;
    KELOVR::KVector3 origin;
    uint8_t baseBattery = 0;
    bool ceiling = false;
    KELOVR::KQuaternion baseRotation;  // written w, x, y, z
};

struct ControllerFields {
    FrameHeader header;
    Pose pose;
    uint8_t buttons = 0;  // low 6 bits; the touch bit is set from `touching`
    bool touching = false;
    float touchpadX = 0.0f;  // -1 .. 1
    float touchpadY = 0.0f;
    uint8_t battery = 0;
    bool ceiling = false;
};

// The network bridge's float record (kind 0x55, 172 bytes): one device per
// record, finished values, no cipher and no CRC.
constexpr uint8_t kKindBridgeRecord = wire::kBridgeRecord;
constexpr size_t kBridgeRecordSize = 172;
using BridgeRecord = std::array<uint8_t, kBridgeRecordSize>;
constexpr uint32_t kBridgeHead = 256;
constexpr uint32_t kBridgeLeftHand = 512;
constexpr uint32_t kBridgeRightHand = 513;
BridgeRecord encodeBridgeRecord(uint32_t device, const Pose& pose, const ControllerFields& controller,
                                float auxValue);

// Plain 0x69 frames with a correct CRC in byte 63.
Frame encodeHeadFrame(const HeadFields& fields);
Frame encodeControllerFrame(Device hand, const ControllerFields& fields);
// Enciphers bytes 2..61 of a sealed 0x69 frame: the CRC stays that of the
// plain frame, as the receiving side deciphers before it checks.
void encipherCurrentFrame(Frame& frame, const xxtea::Key& key);

// Replies and notices.
Frame settingResultFrame(uint8_t cmdType, bool succeeded);  // AC 55 00
Frame proVersionReplyFrame(uint8_t versionTarget, uint8_t a, uint8_t b, uint8_t c);  // AC 55 01
// First-generation version reply: AA 55 03 01 and one triple per device, in
// the order head, left, right, base station; bytes 1 .. 60 enciphered with key.
struct FirstGenTriple {
    uint8_t mark = 0;
    uint8_t first = 0;
    uint8_t second = 0;
};
Frame firstGenVersionReplyFrame(const std::array<FirstGenTriple, 4>& triples, const xxtea::Key& key);
Frame noticeFrame(uint8_t kind);  // C1, C3 or C5; a C5 carries a valid CRC
Frame devicesGoneFrame();         // BB
Frame devicesPresentFrame();      // CC

// ---- quantisation, shared by the builders and the ground truth ----
int16_t quantiseSigned(float value, float scale);
uint16_t quantiseDistance(float negatedZ, float scale);  // -z, 0 .. 65535
uint8_t quantiseTouchpad(bool touching, float value);

// What a decoder reads back from the quantised fields: positions and
// motion with the depth negated, the rotation normalised.
Pose expectedPose(const Pose& pose);
KELOVR::KVector3 expectedPosition(const KELOVR::KVector3& position);
float expectedTouchpad(uint8_t raw);

}  // namespace kelo::sim
