#pragma once
// XXTEA (Corrected Block TEA). The published algorithm uses 6 + 52/n cycles,
// the radio frames use 4 over 15 words. The cipher is one routine in two
// forms: with the word count and the cycle count fixed at compile time (the
// frames' form, which the compiler unrolls into straight-line code with
// every key word chosen in advance) and with both given at run time.
#include <array>
#include <cstddef>
#include <cstdint>

namespace kelo::xxtea {

using Key = std::array<uint32_t, 4>;

constexpr unsigned standardCycles(size_t n) { return unsigned(6 + 52 / n); }

namespace detail {
constexpr uint32_t kDelta = 0x9E3779B9u;

// The mixing function of one step; k is key[(p & 3) ^ e] of that step.
constexpr uint32_t mx(uint32_t sum, uint32_t y, uint32_t z, uint32_t k) {
    return (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (k ^ z));
}
constexpr uint32_t keyWord(const Key& key, size_t p, uint32_t sum) { return key[(p & 3) ^ ((sum >> 2) & 3)]; }
}  // namespace detail

// In place, N >= 2 words. The loops have fixed trip counts; the pragmas ask
// for them to be unrolled whole, which turns sum and every key index into
// constants.
template <size_t N, unsigned Cycles>
inline void encipherFixed(uint32_t* v, const Key& key) {
    static_assert(N >= 2 && Cycles > 0);
    uint32_t sum = 0;
    uint32_t z = v[N - 1];
#pragma GCC unroll 64
    for (unsigned round = 0; round < Cycles; ++round) {
        sum += detail::kDelta;
#pragma GCC unroll 64
        for (size_t p = 0; p < N; ++p) {
            const uint32_t y = v[p + 1 < N ? p + 1 : 0];
            z = v[p] += detail::mx(sum, y, z, detail::keyWord(key, p, sum));
        }
    }
}

template <size_t N, unsigned Cycles>
inline void decipherFixed(uint32_t* v, const Key& key) {
    static_assert(N >= 2 && Cycles > 0);
    uint32_t sum = uint32_t(Cycles) * detail::kDelta;
    uint32_t y = v[0];
#pragma GCC unroll 64
    for (unsigned round = 0; round < Cycles; ++round) {
#pragma GCC unroll 64
        for (size_t i = 0; i < N; ++i) {
            const size_t p = N - 1 - i;
            const uint32_t z = v[p > 0 ? p - 1 : N - 1];
            y = v[p] -= detail::mx(sum, y, z, detail::keyWord(key, p, sum));
        }
        sum -= detail::kDelta;
    }
}

// In place, n >= 2 words, with the word and cycle counts given at run time
// (any block size; nothing on the frame path uses it).
void encipher(uint32_t* words, size_t n, const Key& key, unsigned cycles);
void decipher(uint32_t* words, size_t n, const Key& key, unsigned cycles);

// The frame variant: 15 little-endian words starting at bytes[offset], 4 cycles.
constexpr size_t kFrameWords = 15;
constexpr unsigned kFrameCycles = 4;
void encipherFrame(uint8_t* bytes, const Key& key);
void decipherFrame(uint8_t* bytes, const Key& key);

}  // namespace kelo::xxtea
