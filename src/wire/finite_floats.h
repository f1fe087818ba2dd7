#pragma once
// Whether IEEE singles are all finite, read from their bits without a branch
// per value: an infinity or a NaN has an exponent field of all ones, and
// adding one to such a field carries into the sign bit. Two floats are tested
// in one 64-bit word; the low one's carry stops at bit 31. Any alignment
// (the tracking records are packed).
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kelo::finite {

constexpr uint64_t kExponentBits = 0x7F8000007F800000u;
constexpr uint64_t kExponentOne = 0x0080000000800000u;
constexpr uint64_t kCarries = 0x8000000080000000u;

// The carries of Count floats from bytes on; none() of their union says
// whether every one of them was finite.
template <size_t Count>
uint64_t carries(const unsigned char* bytes) {
    uint64_t result = 0;
#pragma GCC unroll 8
    for (size_t i = 0; i + 2 <= Count; i += 2) {
        uint64_t pair;
        std::memcpy(&pair, bytes + i * sizeof(float), sizeof pair);
        result |= (pair & kExponentBits) + kExponentOne;
    }
    if constexpr (Count % 2 != 0) {
        uint32_t last;
        std::memcpy(&last, bytes + (Count - 1) * sizeof(float), sizeof last);
        result |= (last & uint32_t(kExponentBits)) + uint32_t(kExponentOne);
    }
    return result;
}

constexpr bool none(uint64_t carries) { return (carries & kCarries) == 0; }

}  // namespace kelo::finite
