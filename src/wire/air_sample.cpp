/*
 * Turns the raw bytes of one Air head frame into an AirSample by reading little-endian fields at
 * fixed offsets. Values are copied unscaled, and nothing here checks the kind, version or CRC or
 * deciphers anything, so the caller hands in a complete, plain frame.
 */
#include "wire/air_sample.h"

#include "wire/frame_fields.h"

namespace kelo {
namespace {
constexpr size_t kQuaternionState = 1;
constexpr size_t kOpticalPresent = 4;
constexpr size_t kFirstPair = 5;  // horizontal, vertical i16 per pair
constexpr size_t kPairBytes = 4;
constexpr size_t kFirstRange = 25;
constexpr size_t kFrameQuaternion = 51;
}  // namespace

AirSample decodeAirSample(const uint8_t* f) {
    AirSample s;
    s.quaternionState = frame::u8(f, kQuaternionState);
    s.opticalPresent = frame::u8(f, kOpticalPresent) != 0;
    // Five pairs of four bytes fill bytes 5 to 24, so pair 4 starts at 21 and the ranges follow
    // directly at 25.
    for (size_t i = 0; i < s.pairs.size(); ++i) {
        s.pairs[i].horizontal = frame::i16(f, kFirstPair + kPairBytes * i);
        s.pairs[i].vertical = frame::i16(f, kFirstPair + kPairBytes * i + 2);
    }
    for (size_t i = 0; i < s.ranges.size(); ++i) s.ranges[i] = frame::u16(f, kFirstRange + 2 * i);
    for (size_t i = 0; i < s.frameQuaternion.size(); ++i) s.frameQuaternion[i] = frame::i16(f, kFrameQuaternion + 2 * i);
    return s;
}

}  // namespace kelo
