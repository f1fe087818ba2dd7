/*
 * Reads and writes numbers in byte buffers one byte at a time, so neither the host's byte order
 * nor the alignment of the offset matters. Signed, 64-bit and float accessors are built on the
 * unsigned 16- and 32-bit ones, which keeps the byte order defined in few places. No function
 * checks bounds.
 */
#pragma once
// Little-endian field access by explicit offset. Callers pass offsets that lie
// inside the buffer they own; nothing here casts a buffer to a struct.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kelo::frame {

inline uint8_t u8(const uint8_t* f, size_t k) { return f[k]; }
// Bytes 34 12 give 0x1234.
inline uint16_t u16(const uint8_t* f, size_t k) { return uint16_t(f[k] | unsigned(f[k + 1]) << 8); }
// The cast reinterprets the same 16 bits as two's complement: bytes FE FF give 0xFFFE, which is
// -2.
inline int16_t i16(const uint8_t* f, size_t k) { return int16_t(u16(f, k)); }
inline uint32_t u32(const uint8_t* f, size_t k) {
    // Each byte is widened before its shift; left as int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return uint32_t(f[k]) | uint32_t(f[k + 1]) << 8 | uint32_t(f[k + 2]) << 16 | uint32_t(f[k + 3]) << 24;
}
inline uint64_t u64(const uint8_t* f, size_t k) { return uint64_t(u32(f, k)) | uint64_t(u32(f, k + 4)) << 32; }
inline float f32(const uint8_t* f, size_t k) {
    uint32_t bits = u32(f, k);
    float value;
    // Copying the bits keeps the exact pattern, NaNs included, without breaking the aliasing rules
    // as a pointer cast would.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}
// Big-endian 16-bit fields (the first generation's split frames).
inline uint16_t u16be(const uint8_t* f, size_t k) { return uint16_t(unsigned(f[k]) << 8 | f[k + 1]); }
inline int16_t i16be(const uint8_t* f, size_t k) { return int16_t(u16be(f, k)); }
// Bit 0 is the lowest.
inline bool bit(uint8_t byte, unsigned n) { return (byte >> n) & 1u; }

inline void putU16(uint8_t* f, size_t k, uint16_t v) {
    f[k] = uint8_t(v);
    f[k + 1] = uint8_t(v >> 8);
}
inline void putI16(uint8_t* f, size_t k, int16_t v) { putU16(f, k, uint16_t(v)); }
inline void putU16be(uint8_t* f, size_t k, uint16_t v) {
    f[k] = uint8_t(v >> 8);
    f[k + 1] = uint8_t(v);
}
inline void putI16be(uint8_t* f, size_t k, int16_t v) { putU16be(f, k, uint16_t(v)); }
inline void putU32(uint8_t* f, size_t k, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) f[k + i] = uint8_t(v >> (8 * i));
}
inline void putU64(uint8_t* f, size_t k, uint64_t v) {
    putU32(f, k, uint32_t(v));
    putU32(f, k + 4, uint32_t(v >> 32));
}
inline void putF32(uint8_t* f, size_t k, float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    putU32(f, k, bits);
}

}  // namespace kelo::frame
