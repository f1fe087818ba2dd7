#include "wire/crc8.h"

#include <array>

namespace kelo {
namespace {
using Table = std::array<uint8_t, 256>;

constexpr Table makeByteTable() {
    Table table{};
    for (unsigned i = 0; i < 256; ++i) {
        uint8_t crc = uint8_t(i);
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? uint8_t((crc >> 1) ^ 0x8C) : uint8_t(crc >> 1);
        table[i] = crc;
    }
    return table;
}

// Eight bytes at a time: kSliced[k][x] is the CRC of byte x followed by k
// zero bytes. The CRC is linear, so a block's CRC is the xor of its bytes'
// shifted contributions, and the eight lookups do not wait on each other.
constexpr std::array<Table, 8> makeSlicedTables() {
    std::array<Table, 8> tables{};
    tables[0] = makeByteTable();
    for (size_t k = 1; k < 8; ++k)
        for (unsigned x = 0; x < 256; ++x) tables[k][x] = tables[0][tables[k - 1][x]];
    return tables;
}
constexpr std::array<Table, 8> kSliced = makeSlicedTables();
}  // namespace

uint8_t crc8Maxim(const uint8_t* data, size_t length) {
    uint8_t crc = 0;
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        crc = kSliced[7][crc ^ data[i]] ^ kSliced[6][data[i + 1]] ^ kSliced[5][data[i + 2]] ^
              kSliced[4][data[i + 3]] ^ kSliced[3][data[i + 4]] ^ kSliced[2][data[i + 5]] ^
              kSliced[1][data[i + 6]] ^ kSliced[0][data[i + 7]];
    }
    for (; i < length; ++i) crc = kSliced[0][crc ^ data[i]];
    return crc;
}

}  // namespace kelo
