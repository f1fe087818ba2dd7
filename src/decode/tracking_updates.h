#pragma once
// What one decoded frame changes in the tracking state. A frame kind's
// decoder reads its bytes into one of these and applies it; the state alone
// writes the records.
#include <cstdint>

#include "decode/pose_block.h"
#include "kelo/kelo_data.h"
#include "kelo/kelo_math.h"

namespace kelo {

// Head frame with an optical pose (versions 1 and 4).
struct HeadStationUpdate {
    uint32_t statusFlag = 0;
    PoseBlock pose;
    KELOVR::KVector3 deviceOrigin;  // the origin the device reports
    uint32_t baseBattery = 0;
    bool hangCeiling = false;       // the base station hangs from the ceiling
};

// Air head frame (versions 2 and 3): the pose comes from the fusion.
struct AirHeadUpdate {
    KELOVR::KVector3 position;      // record axes, height not yet taken from the origin
    KELOVR::KQuaternion rotation;   // from the headset's inertial sample
    uint32_t baseBattery = 0;
    bool captureOrigin = false;     // the current height becomes the origin height
};

// Controller frame (versions 1 and 4) of hand 1 (left) or 2 (right).
struct ControllerUpdate {
    int hand = 1;
    uint32_t sequence = 0;
    uint32_t statusFlag = 0;
    PoseBlock pose;
    uint32_t buttons = 0;
    float touchpadX = 0.0f;
    float touchpadY = 0.0f;
    uint32_t touched = 0;
    uint32_t battery = 0;
    bool mirrorDepth = false;       // ceiling-mounted base station: z is negated
};

// First-generation frames and bridge records: the decoders finish the
// device's fields (the filters and smoothing need the previous values), the
// state stores them.
struct HandRecordUpdate {
    int hand = 1;
    ControllerData data;
};

struct HeadRecordUpdate {
    HeadData head;
    bool hasBaseStation = false;  // the frame also reports the base station
    uint32_t baseBattery = 0;
    float baseHeight = 0.0f;      // the base station's y: minus the origin height
};

}  // namespace kelo
