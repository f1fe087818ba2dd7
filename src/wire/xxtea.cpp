/*
 * Runs XXTEA in place, over word arrays of run-time length or over the 60 enciphered bytes of a
 * radio frame. The frame functions copy the bytes into 15 words, run the fixed-count routine and
 * copy the words back. No state outlasts a call, and a wrong key is not reported: it just yields
 * other words.
 */
#include "wire/xxtea.h"

#include <bit>
#include <cstring>

namespace kelo::xxtea {
namespace {
using detail::kDelta;
using detail::keyWord;
using detail::mx;

constexpr size_t kFrameBytes = kFrameWords * sizeof(uint32_t);

// The frame's words are little-endian whatever the host's order is.
void loadWords(const uint8_t* bytes, uint32_t* words) {
    // Copying, rather than casting the pointer, also allows a frame that starts at an unaligned
    // address.
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(words, bytes, kFrameBytes);
    } else {
        for (size_t i = 0; i < kFrameWords; ++i) {
            const uint8_t* b = bytes + 4 * i;
            words[i] = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
        }
    }
}

void storeWords(const uint32_t* words, uint8_t* bytes) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(bytes, words, kFrameBytes);
    } else {
        for (size_t i = 0; i < kFrameWords; ++i)
            for (size_t b = 0; b < 4; ++b) bytes[4 * i + b] = uint8_t(words[i] >> (8 * b));
    }
}
}  // namespace

void encipher(uint32_t* v, size_t n, const Key& key, unsigned cycles) {
    // Too short a block is left unchanged; with n at 0, v[n - 1] would be out of bounds.
    if (n < 2 || cycles == 0) return;
    uint32_t sum = 0;
    uint32_t z = v[n - 1];
    for (unsigned round = 0; round < cycles; ++round) {
        sum += kDelta;
        for (size_t p = 0; p < n; ++p) {
            const uint32_t y = v[p + 1 < n ? p + 1 : 0];
            // z carries the word just updated into the next step as its left neighbour.
            z = v[p] += mx(sum, y, z, keyWord(key, p, sum));
        }
    }
}

void decipher(uint32_t* v, size_t n, const Key& key, unsigned cycles) {
    if (n < 2 || cycles == 0) return;
    // Starts at the last enciphering round's sum, wrapped to 32 bits: 4 cycles give 0x78DDE6E4.
    uint32_t sum = uint32_t(cycles) * kDelta;
    uint32_t y = v[0];
    for (unsigned round = 0; round < cycles; ++round) {
        // Words are undone last to first, so each step sees the neighbours that enciphering used.
        for (size_t p = n; p-- > 0;) {
            const uint32_t z = v[p > 0 ? p - 1 : n - 1];
            y = v[p] -= mx(sum, y, z, keyWord(key, p, sum));
        }
        sum -= kDelta;
    }
}

void encipherFrame(uint8_t* bytes, const Key& key) {
    uint32_t words[kFrameWords];
    loadWords(bytes, words);
    encipherFixed<kFrameWords, kFrameCycles>(words, key);
    storeWords(words, bytes);
}

void decipherFrame(uint8_t* bytes, const Key& key) {
    uint32_t words[kFrameWords];
    loadWords(bytes, words);
    decipherFixed<kFrameWords, kFrameCycles>(words, key);
    storeWords(words, bytes);
}

}  // namespace kelo::xxtea
