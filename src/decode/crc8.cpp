/*
 * Computes an 8-bit CRC, lowest bit first and starting from 0, with one table lookup per byte.
 */
#include "decode/crc8.h"

#include <array>

namespace kelo {
namespace {
constexpr std::array<uint8_t, 256> makeTable() {
    std::array<uint8_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        uint8_t crc = uint8_t(i);
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? uint8_t((crc >> 1) ^ 0x8C) : uint8_t(crc >> 1);
        table[i] = crc;
    }
    return table;
}
// Built at compile time, so lookups need no set-up at run time.
constexpr std::array<uint8_t, 256> kTable = makeTable();
}  // namespace

uint8_t crc8Maxim(const uint8_t* data, size_t length) {
    uint8_t crc = 0;
    // Empty input returns 0.
    for (size_t i = 0; i < length; ++i) crc = kTable[crc ^ data[i]];
    return crc;
}

}  // namespace kelo
