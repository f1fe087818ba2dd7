/* The 318-byte tracking record and the small records that cross the interface.
 * All records are byte-packed and little-endian. */
#ifndef KELO_DATA_H
#define KELO_DATA_H

#include <stddef.h>
#include <stdint.h>
#include "kelo_math.h"

#pragma pack(push, 1)

typedef struct HeadData {
    KELO_VEC3 position;          /* m, after the origin-height correction */
    KELO_QUAT rotation;
    KELO_VEC3 velocity;          /* m/s */
    KELO_VEC3 angularVelocity;   /* rad/s (raw counts for first-generation frames) */
    uint32_t statusFlag KELO_ZERO;
    KELO_VEC3 originPosition;
    KELO_VEC3 rawAcceleration;
    uint8_t reserved[12] KELO_ZERO;
} HeadData;

typedef struct ControllerData {
    KELO_VEC3 position;
    KELO_QUAT rotation;
    KELO_VEC3 velocity;
    KELO_VEC3 angularVelocity;
    uint32_t statusFlag KELO_ZERO;
    uint32_t battery KELO_ZERO;    /* 0 means no controller */
    uint32_t buttons KELO_ZERO;
    uint32_t touched KELO_ZERO;
    float touchpadX KELO_ZERO;     /* -1 .. 1 */
    float touchpadY KELO_ZERO;
    uint8_t reserved[24] KELO_ZERO;
    uint8_t sequence KELO_ZERO;
    float auxValue KELO_ZERO;
} ControllerData;

typedef struct BaseStationData {
    KELO_VEC3 position;            /* only y is written */
    uint32_t battery KELO_ZERO;
} BaseStationData;

typedef struct KeloData {
    HeadData head;
    ControllerData leftHand;
    ControllerData rightHand;
    BaseStationData baseStation;
} KeloData;

/* Button bits of ControllerData.buttons beyond the six copied from the frame. */
enum {
    KELO_BUTTON_PAD_PRESS = 0x01,
    KELO_BUTTON_PAD_TOUCH = 0x20,
    KELO_BUTTON_PAD_UP = 0x100,
    KELO_BUTTON_PAD_DOWN = 0x200,
    KELO_BUTTON_PAD_LEFT = 0x400,
    KELO_BUTTON_PAD_RIGHT = 0x800
};

typedef struct TouchPadAxis {
    float x KELO_ZERO;
    float y KELO_ZERO;
} TouchPadAxis;

/* One statistics sample of the first-generation hand path. */
typedef struct StatisticsSample {
    int32_t lost KELO_ZERO;
    int32_t flag KELO_ZERO;
    int32_t lost2 KELO_ZERO;
    float lostDifference KELO_ZERO;
    float feedMilliseconds KELO_ZERO;
    float positionDistance KELO_ZERO;
} StatisticsSample;

typedef struct RunStatistics {
    StatisticsSample minimum;
    StatisticsSample maximum;
    StatisticsSample sum;
    uint32_t count KELO_ZERO;
} RunStatistics;

/* What the links have counted and learned since the library was loaded, for
 * a status display (KeloGetLinkCounters). Laid out without padding. */
typedef struct KeloLinkCounters {
    /* Tracking frames the data check turned away (check byte wrong). */
    uint64_t crcDrops KELO_ZERO;
    /* UDP datagrams from another sender than the one "sUdpPeerAddress" names. */
    uint64_t peerDrops KELO_ZERO;
    /* The bridge that sent the last accepted datagram, where commands go:
     * IPv4 in host order (0x7F000001 is 127.0.0.1) and port; 0 while none. */
    uint32_t udpPeerAddress KELO_ZERO;
    uint16_t udpPeerPort KELO_ZERO;
    /* The UDP port the library holds (network mode only); 0 when none. */
    uint16_t udpBoundPort KELO_ZERO;
    /* The recording being replayed (file mode), or the last one: bytes read
     * so far and its size; both 0 before any replay. */
    uint64_t replayBytesRead KELO_ZERO;
    uint64_t replayBytesTotal KELO_ZERO;
} KeloLinkCounters;

#pragma pack(pop)

#ifdef __cplusplus
#include <type_traits>
#define KELO_STATIC_ASSERT static_assert
/* The records the C interface returns by value are copied and dropped as
 * plain bytes in C++ as well, so the call is the one a C client makes. */
static_assert(std::is_trivially_copy_constructible<KeloData>::value &&
                  std::is_trivially_destructible<KeloData>::value,
              "KeloData is returned by value from C");
static_assert(std::is_trivially_copy_constructible<RunStatistics>::value &&
                  std::is_trivially_destructible<RunStatistics>::value,
              "RunStatistics is returned by value from C");
#else
#define KELO_STATIC_ASSERT _Static_assert
#endif

KELO_STATIC_ASSERT(sizeof(HeadData) == 92, "HeadData is 92 bytes");
KELO_STATIC_ASSERT(offsetof(HeadData, statusFlag) == 52, "HeadData.statusFlag at 52");
KELO_STATIC_ASSERT(offsetof(HeadData, originPosition) == 56, "HeadData.originPosition at 56");
KELO_STATIC_ASSERT(offsetof(HeadData, rawAcceleration) == 68, "HeadData.rawAcceleration at 68");
KELO_STATIC_ASSERT(sizeof(ControllerData) == 105, "ControllerData is 105 bytes");
KELO_STATIC_ASSERT(offsetof(ControllerData, battery) == 56, "ControllerData.battery at 56");
KELO_STATIC_ASSERT(offsetof(ControllerData, touchpadX) == 68, "ControllerData.touchpadX at 68");
KELO_STATIC_ASSERT(offsetof(ControllerData, sequence) == 100, "ControllerData.sequence at 100");
KELO_STATIC_ASSERT(offsetof(ControllerData, auxValue) == 101, "ControllerData.auxValue at 101");
KELO_STATIC_ASSERT(sizeof(BaseStationData) == 16, "BaseStationData is 16 bytes");
KELO_STATIC_ASSERT(sizeof(KeloData) == 318, "KeloData is 318 bytes");
KELO_STATIC_ASSERT(offsetof(KeloData, leftHand) == 92, "leftHand at 92");
KELO_STATIC_ASSERT(offsetof(KeloData, rightHand) == 197, "rightHand at 197");
KELO_STATIC_ASSERT(offsetof(KeloData, rightHand) + offsetof(ControllerData, sequence) == 297,
                   "rightHand.sequence at 297");
KELO_STATIC_ASSERT(offsetof(KeloData, baseStation) + offsetof(BaseStationData, battery) == 314,
                   "baseStation.battery at 314");
KELO_STATIC_ASSERT(sizeof(TouchPadAxis) == 8, "TouchPadAxis is 8 bytes");
KELO_STATIC_ASSERT(sizeof(StatisticsSample) == 24, "a statistics sample is 24 bytes");
KELO_STATIC_ASSERT(sizeof(RunStatistics) == 76, "RunStatistics is 76 bytes");
KELO_STATIC_ASSERT(offsetof(RunStatistics, count) == 72, "RunStatistics.count at 72");
KELO_STATIC_ASSERT(sizeof(KeloLinkCounters) == 40, "KeloLinkCounters is 40 bytes");
KELO_STATIC_ASSERT(offsetof(KeloLinkCounters, peerDrops) == 8, "KeloLinkCounters.peerDrops at 8");
KELO_STATIC_ASSERT(offsetof(KeloLinkCounters, udpPeerAddress) == 16, "KeloLinkCounters.udpPeerAddress at 16");
KELO_STATIC_ASSERT(offsetof(KeloLinkCounters, udpPeerPort) == 20, "KeloLinkCounters.udpPeerPort at 20");
KELO_STATIC_ASSERT(offsetof(KeloLinkCounters, udpBoundPort) == 22, "KeloLinkCounters.udpBoundPort at 22");
KELO_STATIC_ASSERT(offsetof(KeloLinkCounters, replayBytesRead) == 24, "KeloLinkCounters.replayBytesRead at 24");
KELO_STATIC_ASSERT(offsetof(KeloLinkCounters, replayBytesTotal) == 32, "KeloLinkCounters.replayBytesTotal at 32");

#endif
