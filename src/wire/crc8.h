#pragma once
// CRC-8/MAXIM (reflected polynomial 0x8C, init 0, no final xor).
#include <cstddef>
#include <cstdint>

#include "wire/frame.h"

namespace kelo {

uint8_t crc8Maxim(const uint8_t* data, size_t length);

// A 64-byte frame is intact when the CRC over all 64 bytes (its own CRC
// byte at 63 included) is 0.
inline bool frameIntact(const uint8_t* frame) { return crc8Maxim(frame, kFrameSize) == 0; }
// Writes byte 63 so that the frame is intact.
inline void sealFrame(uint8_t* frame) { frame[kFrameSize - 1] = crc8Maxim(frame, kFrameSize - 1); }

}  // namespace kelo
