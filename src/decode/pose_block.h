#pragma once
// The pose block of version-1/4 head and controller frames (bytes 6 .. 31):
// the frame sends x, depth, height; the record is y up with the depth negated.
#include <cstddef>
#include <cstdint>

#include "kelo/kelo_math.h"

namespace kelo {

struct PoseBlock {
    KELOVR::KVector3 position;
    KELOVR::KQuaternion rotation;  // normalised unless all zero
    KELOVR::KVector3 velocity;
    KELOVR::KVector3 angularVelocity;
};

PoseBlock decodePoseBlock(const uint8_t* frame);

// Signed x, unsigned depth, signed height in 0.1 mm at offset k, k+2, k+4.
KELOVR::KVector3 decodeTenthMillimetres(const uint8_t* frame, size_t k);

}  // namespace kelo
