#pragma once
// The 322-byte record published on the PUB socket and copied into the
// published-record region: an image of its own layout (docs/zmq.md), built
// from the tracking record after every publication. Byte-packed,
// little-endian, IEEE-754 single-precision floats.
#include <cstddef>
#include <cstdint>

namespace kelo {

// The region other processes read the last published record from.
constexpr const char* kPublishRegionName = "{577B1BB5-3DC5-4B76-BCE1-DE7619D0CDF7}";

#pragma pack(push, 1)
struct ZmqVector3 {
    float x, y, z;
};
struct ZmqQuaternion {
    float x, y, z, w;
};

struct ZmqKeloData {
    uint32_t leftValid;             // always 1
    ZmqVector3 leftPosition;
    ZmqQuaternion leftRotation;
    uint32_t leftButtons;
    uint32_t leftTouched;
    float leftTouchpad[2];
    uint32_t leftBattery;
    uint32_t leftStatus;
    uint32_t rightValid;            // always 1
    ZmqVector3 rightPosition;
    ZmqQuaternion rightRotation;
    uint32_t rightButtons;
    uint32_t rightTouched;
    float rightTouchpad[2];
    uint32_t rightBattery;
    uint32_t rightStatus;
    uint32_t headValid;             // always 1
    ZmqVector3 headPosition;
    ZmqVector3 headOrigin;
    uint32_t reserved140;           // always 0
    ZmqQuaternion headRotation;
    uint32_t headStatus;
    uint32_t baseValid;             // always 1
    uint32_t baseBattery;
    uint8_t recenterToggle;         // flips at every publication that carries a recenter
    uint8_t clientFlags[2];         // [1] set by a client's flag-set request; both cleared by flag-clear
    uint8_t reserved175[5];
    uint8_t leftDoublePress;        // low 8 bits of the button values double-pressed since the last publication
    uint8_t rightDoublePress;
    uint8_t reserved182[20];
    uint8_t ceilingMode;
    float leftAux;
    float rightAux;
    uint8_t reserved211[25];
    ZmqVector3 leftVelocity;
    ZmqVector3 leftAngularVelocity;
    ZmqVector3 rightVelocity;
    ZmqVector3 rightAngularVelocity;
    ZmqVector3 headVelocity;
    ZmqVector3 headAngularVelocity;
    uint8_t leftSequence;
    uint8_t rightSequence;
    ZmqVector3 headCenter;          // head position minus the head-centre offset turned by the head rotation
};
#pragma pack(pop)

constexpr size_t kZmqKeloDataSize = 322;

static_assert(sizeof(ZmqVector3) == 12 && sizeof(ZmqQuaternion) == 16);
static_assert(sizeof(ZmqKeloData) == kZmqKeloDataSize, "ZmqKeloData is 322 bytes");
static_assert(offsetof(ZmqKeloData, leftValid) == 0);
static_assert(offsetof(ZmqKeloData, leftPosition) == 4);
static_assert(offsetof(ZmqKeloData, leftRotation) == 16);
static_assert(offsetof(ZmqKeloData, leftButtons) == 32);
static_assert(offsetof(ZmqKeloData, leftTouched) == 36);
static_assert(offsetof(ZmqKeloData, leftTouchpad) == 40);
static_assert(offsetof(ZmqKeloData, leftBattery) == 48);
static_assert(offsetof(ZmqKeloData, leftStatus) == 52);
static_assert(offsetof(ZmqKeloData, rightValid) == 56);
static_assert(offsetof(ZmqKeloData, rightPosition) == 60);
static_assert(offsetof(ZmqKeloData, rightRotation) == 72);
static_assert(offsetof(ZmqKeloData, rightButtons) == 88);
static_assert(offsetof(ZmqKeloData, rightTouched) == 92);
static_assert(offsetof(ZmqKeloData, rightTouchpad) == 96);
static_assert(offsetof(ZmqKeloData, rightBattery) == 104);
static_assert(offsetof(ZmqKeloData, rightStatus) == 108);
static_assert(offsetof(ZmqKeloData, headValid) == 112);
static_assert(offsetof(ZmqKeloData, headPosition) == 116);
static_assert(offsetof(ZmqKeloData, headOrigin) == 128);
static_assert(offsetof(ZmqKeloData, reserved140) == 140);
static_assert(offsetof(ZmqKeloData, headRotation) == 144);
static_assert(offsetof(ZmqKeloData, headStatus) == 160);
static_assert(offsetof(ZmqKeloData, baseValid) == 164);
static_assert(offsetof(ZmqKeloData, baseBattery) == 168);
static_assert(offsetof(ZmqKeloData, recenterToggle) == 172);
static_assert(offsetof(ZmqKeloData, clientFlags) == 173);
static_assert(offsetof(ZmqKeloData, reserved175) == 175);
static_assert(offsetof(ZmqKeloData, leftDoublePress) == 180);
static_assert(offsetof(ZmqKeloData, rightDoublePress) == 181);
static_assert(offsetof(ZmqKeloData, reserved182) == 182);
static_assert(offsetof(ZmqKeloData, ceilingMode) == 202);
static_assert(offsetof(ZmqKeloData, leftAux) == 203);
static_assert(offsetof(ZmqKeloData, rightAux) == 207);
static_assert(offsetof(ZmqKeloData, reserved211) == 211);
static_assert(offsetof(ZmqKeloData, leftVelocity) == 236);
static_assert(offsetof(ZmqKeloData, leftAngularVelocity) == 248);
static_assert(offsetof(ZmqKeloData, rightVelocity) == 260);
static_assert(offsetof(ZmqKeloData, rightAngularVelocity) == 272);
static_assert(offsetof(ZmqKeloData, headVelocity) == 284);
static_assert(offsetof(ZmqKeloData, headAngularVelocity) == 296);
static_assert(offsetof(ZmqKeloData, leftSequence) == 308);
static_assert(offsetof(ZmqKeloData, rightSequence) == 309);
static_assert(offsetof(ZmqKeloData, headCenter) == 310);

// Every byte 0 except the w components of the three rotations, which are 1.
inline ZmqKeloData initialZmqKeloData() {
    ZmqKeloData record{};
    record.leftRotation.w = 1.0f;
    record.rightRotation.w = 1.0f;
    record.headRotation.w = 1.0f;
    return record;
}

}  // namespace kelo
