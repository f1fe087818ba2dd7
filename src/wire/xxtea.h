#pragma once
// XXTEA (Corrected Block TEA) with the cycle count as a parameter: the
// published algorithm uses 6 + 52/n cycles, the radio frames use 4.
#include <array>
#include <cstddef>
#include <cstdint>

namespace kelo::xxtea {

using Key = std::array<uint32_t, 4>;

constexpr unsigned standardCycles(size_t n) { return unsigned(6 + 52 / n); }

// In place, n >= 2 words.
void encipher(uint32_t* words, size_t n, const Key& key, unsigned cycles);
void decipher(uint32_t* words, size_t n, const Key& key, unsigned cycles);

// The frame variant: 15 little-endian words starting at bytes[offset], 4 cycles.
constexpr size_t kFrameWords = 15;
constexpr unsigned kFrameCycles = 4;
void encipherFrame(uint8_t* bytes, const Key& key);
void decipherFrame(uint8_t* bytes, const Key& key);

}  // namespace kelo::xxtea
