#pragma once
// The decode floor, apart from the library's code: what checking one frame
// cannot do without. A copy of the 64 bytes, XXTEA deciphering in the
// frames' fixed shape (15 words, 4 cycles: every loop bound is a constant
// the compiler can unroll) and CRC-8/MAXIM eight bytes per step.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kelo::bench::floor {

static_assert(std::endian::native == std::endian::little, "the floors load the frames' words directly");

using CipherKey = std::array<uint32_t, 4>;

inline void decipher15x4(uint8_t* bytes, const CipherKey& key) {
    constexpr uint32_t kDelta = 0x9E3779B9u;
    constexpr int kWords = 15;
    constexpr uint32_t kCycles = 4;
    uint32_t v[kWords];
    std::memcpy(v, bytes, sizeof v);
    uint32_t sum = kCycles * kDelta;
    uint32_t y = v[0];
    for (uint32_t cycle = 0; cycle < kCycles; ++cycle) {
        const uint32_t e = (sum >> 2) & 3;
        for (int p = kWords - 1; p >= 0; --p) {
            const uint32_t z = v[p == 0 ? kWords - 1 : p - 1];
            y = v[p] -= (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (key[(p & 3) ^ e] ^ z));
        }
        sum -= kDelta;
    }
    std::memcpy(bytes, v, sizeof v);
}

// table[k][x]: the CRC of byte x followed by k zero bytes (reflected 0x8C).
struct Crc8Tables {
    uint8_t table[8][256];
};
constexpr Crc8Tables makeCrc8Tables() {
    Crc8Tables t{};
    for (unsigned x = 0; x < 256; ++x) {
        unsigned c = x;
        for (int bit = 0; bit < 8; ++bit) c = (c >> 1) ^ ((c & 1u) ? 0x8Cu : 0u);
        t.table[0][x] = uint8_t(c);
    }
    for (int k = 1; k < 8; ++k)
        for (unsigned x = 0; x < 256; ++x) t.table[k][x] = t.table[0][t.table[k - 1][x]];
    return t;
}
inline constexpr Crc8Tables kCrc8 = makeCrc8Tables();

inline uint8_t crc8Maxim(const uint8_t* data, size_t n) {
    const auto& t = kCrc8.table;
    uint64_t crc = 0;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, data + i, sizeof w);
        w ^= crc;
        crc = t[7][w & 0xFF] ^ t[6][(w >> 8) & 0xFF] ^ t[5][(w >> 16) & 0xFF] ^ t[4][(w >> 24) & 0xFF] ^
              t[3][(w >> 32) & 0xFF] ^ t[2][(w >> 40) & 0xFF] ^ t[1][(w >> 48) & 0xFF] ^ t[0][w >> 56];
    }
    for (; i < n; ++i) crc = t[0][crc ^ data[i]];
    return uint8_t(crc);
}

// Copies the frame into out and deciphers the 60 bytes from cipherStart
// (2 for 0x69 frames, 1 for the first generation's); true when intact.
inline bool decodeFloor(const uint8_t* frame, uint8_t* out, size_t cipherStart, const CipherKey& key) {
    std::memcpy(out, frame, 64);
    decipher15x4(out + cipherStart, key);
    return crc8Maxim(out, 64) == 0;
}

}  // namespace kelo::bench::floor
