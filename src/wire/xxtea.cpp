#include "wire/xxtea.h"

namespace kelo::xxtea {
namespace {
constexpr uint32_t kDelta = 0x9E3779B9u;

inline uint32_t mx(uint32_t sum, uint32_t y, uint32_t z, size_t p, uint32_t e, const Key& key) {
    return (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (key[(p & 3) ^ e] ^ z));
}

inline uint32_t loadLe32(const uint8_t* b) {
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}
inline void storeLe32(uint8_t* b, uint32_t v) {
    b[0] = uint8_t(v);
    b[1] = uint8_t(v >> 8);
    b[2] = uint8_t(v >> 16);
    b[3] = uint8_t(v >> 24);
}

template <typename Op>
void onFrameWords(uint8_t* bytes, Op op) {
    uint32_t words[kFrameWords];
    for (size_t i = 0; i < kFrameWords; ++i) words[i] = loadLe32(bytes + 4 * i);
    op(words);
    for (size_t i = 0; i < kFrameWords; ++i) storeLe32(bytes + 4 * i, words[i]);
}
}  // namespace

void encipher(uint32_t* v, size_t n, const Key& key, unsigned cycles) {
    if (n < 2 || cycles == 0) return;
    uint32_t sum = 0;
    uint32_t z = v[n - 1];
    for (unsigned round = 0; round < cycles; ++round) {
        sum += kDelta;
        uint32_t e = (sum >> 2) & 3;
        size_t p = 0;
        for (; p < n - 1; ++p) {
            uint32_t y = v[p + 1];
            z = v[p] += mx(sum, y, z, p, e, key);
        }
        uint32_t y = v[0];
        z = v[n - 1] += mx(sum, y, z, p, e, key);
    }
}

void decipher(uint32_t* v, size_t n, const Key& key, unsigned cycles) {
    if (n < 2 || cycles == 0) return;
    uint32_t sum = uint32_t(cycles) * kDelta;
    uint32_t y = v[0];
    for (unsigned round = 0; round < cycles; ++round) {
        uint32_t e = (sum >> 2) & 3;
        size_t p = n - 1;
        for (; p > 0; --p) {
            uint32_t z = v[p - 1];
            y = v[p] -= mx(sum, y, z, p, e, key);
        }
        uint32_t z = v[n - 1];
        y = v[0] -= mx(sum, y, z, p, e, key);
        sum -= kDelta;
    }
}

void encipherFrame(uint8_t* bytes, const Key& key) {
    onFrameWords(bytes, [&](uint32_t* w) { encipher(w, kFrameWords, key, kFrameCycles); });
}

void decipherFrame(uint8_t* bytes, const Key& key) {
    onFrameWords(bytes, [&](uint32_t* w) { decipher(w, kFrameWords, key, kFrameCycles); });
}

}  // namespace kelo::xxtea
