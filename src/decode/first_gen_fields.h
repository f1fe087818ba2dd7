#pragma once
// Field conversions shared by the first generation's frame kinds: positions
// in 0.1 mm counts, battery and touchpad bytes, the split frames' big-endian
// quaternions and the touchpad finish with its direction bits.
#include <cstddef>
#include <cstdint>

#include "kelo/kelo_data.h"

namespace kelo::firstgen {

// (x, y, depth) counts; the ceiling-mounted base station swaps height and depth.
KELOVR::KVector3 pos(int16_t x, int16_t y, uint16_t depth, bool ceiling);
uint32_t battery(uint8_t raw);
float pad(uint8_t raw);
// Signed big-endian w, x, y, z at k .. k+7 into the record's (x, z, y, -w)
// order, normalised in double precision; all zeros stay zeros.
KELOVR::KQuaternion quatBE(const uint8_t* frame, size_t k);
// Scales the touchpad by 1.3 (clamped to -1 .. 1) and, while the pad is
// touched and pressed, adds the direction bit of the touch point.
void finishTouchpad(ControllerData& hand);

}  // namespace kelo::firstgen
