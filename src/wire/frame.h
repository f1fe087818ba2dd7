#pragma once
// The 64-byte radio frame and what its first bytes say. Every part of the
// library that builds, routes or decodes frames takes these names from here.
#include <array>
#include <cstddef>
#include <cstdint>

namespace kelo {

constexpr size_t kFrameSize = 64;
using Frame = std::array<uint8_t, kFrameSize>;

namespace wire {

// Byte 0 of every received block.
enum FrameKind : uint8_t {
    kLeftHandFrame = 0x10,    // first generation, always enciphered
    kRightHandFrame = 0x11,
    kBridgeRecord = 0x55,     // the network bridge's 172-byte float record
    kCurrentFrame = 0x69,     // the current protocol's tracking frame
    kSplitFirstHalf = 0xA5,   // first generation, split into two halves
    kSplitSecondHalf = 0xA6,
    kFirstGenReply = 0xAA,    // first-generation version replies and command echoes
    kCommandReply = 0xAC,     // replies to commands of the current protocol
    kDevicesGone = 0xBB,      // the receiver lost the devices
    kNoticeC1 = 0xC1,
    kNoticeC3 = 0xC3,
    kNoticeC5 = 0xC5,         // CRC-checked notice
    kDevicesPresent = 0xCC,   // the receiver found the devices
};

// Frames that say where the devices are and what they do: news only while
// fresh, unlike the replies and notices.
constexpr bool isTrackingFrame(uint8_t kind) {
    switch (kind) {
        case kLeftHandFrame:
        case kRightHandFrame:
        case kBridgeRecord:
        case kCurrentFrame:
        case kSplitFirstHalf:
        case kSplitSecondHalf: return true;
        default: return false;
    }
}

// Tracking frames of kind 0x69.
constexpr size_t kVersionByte = 1;
constexpr size_t kDeviceByte = 2;
constexpr uint8_t kDeviceHead = 1;
constexpr uint8_t kDeviceLeft = 2;
constexpr uint8_t kDeviceRight = 3;
// Versions 1 and 4 carry an optical pose, 4 also the diagnostics byte;
// versions 2 and 3 are the Air head's.
constexpr uint8_t kDiagnosticsVersion = 4;

// Replies of kind 0xAC (and the 0xAA echo): byte 1 is the reply class.
constexpr size_t kReplyClassByte = 1;
constexpr size_t kReplySubKindByte = 2;
constexpr uint8_t kReplyClass = 0x55;
constexpr uint8_t kSettingResultSubKind = 0x00;   // AC 55 00: a setting's result
constexpr uint8_t kVersionReplySubKind = 0x01;    // AC 55 01: a version reply
constexpr size_t kSettingResultByte = 4;          // 1: the setting took
constexpr size_t kSettingTypeByte = 9;            // the DevCmdType it answers

// Firmware-version queries. A query is a command frame AA 55 with a sub-kind
// in byte 2: 02 01 asks a first-generation kit for all four versions at
// once, 01 asks one device of the current protocol, named in byte 4.
constexpr uint8_t kFirstGenVersionQuerySubKind = 0x02;
constexpr uint8_t kFirstGenVersionQueryArgument = 0x01;
constexpr uint8_t kProVersionQuerySubKind = 0x01;
constexpr size_t kVersionTargetByte = 4;          // query and AC 55 01 reply

// The device a query of the current protocol asks (VersionTarget).
enum VersionTarget : uint8_t {
    kTargetHead = 1,
    kTargetStation = 33,
    kTargetLeftHand = 34,
    kTargetRightHand = 35,
};

// AC 55 01 reply: the version a.b.c of the device named in byte 4.
constexpr size_t kProVersionByte = 9;

// First-generation version reply: byte 0 0xAA, bytes 1 .. 60 enciphered.
// Deciphered, it starts AA 55 03 01 and carries one triple (a mark byte, the
// version's first and second number) per device from byte 16 on, in the
// order head, left, right, base station.
constexpr size_t kFirstGenReplyCipherStart = 1;
constexpr uint8_t kFirstGenReplySubKind = 0x03;   // byte 2: the answer to a query
constexpr size_t kFirstGenReplyFlagByte = 3;
constexpr uint8_t kFirstGenReplyHasVersions = 0x01;
constexpr size_t kFirstGenTriplesByte = 16;
constexpr size_t kFirstGenTripleSize = 3;

}  // namespace wire
}  // namespace kelo
