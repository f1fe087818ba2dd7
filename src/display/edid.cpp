/*
 * Builds a short monitor id from the maker and product fields of an EDID block, once its length
 * and header have been checked.
 */
#include "display/edid.h"

#include <fmt/format.h>

namespace kelo::display {
namespace {
constexpr uint8_t kHeader[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr size_t kBaseBlockSize = 128;
constexpr size_t kManufacturerOffset = 8;  // big-endian, three 5-bit letters, 1 = 'A'
constexpr size_t kProductOffset = 10;      // little-endian

// Five bits can also hold 0 and 27 to 31, which stand for no letter.
char letter(unsigned code) { return code >= 1 && code <= 26 ? char('A' + code - 1) : '?'; }
}  // namespace

std::string monitorIdFromEdid(const uint8_t* edid, size_t length) {
    if (!edid || length < kBaseBlockSize) return "";
    for (size_t i = 0; i < sizeof kHeader; ++i)
        if (edid[i] != kHeader[i]) return "";
    // Bytes 0x22 0xF6 make 0x22F6, whose 5-bit groups 8, 23 and 22 give "HWV".
    const unsigned maker = unsigned(edid[kManufacturerOffset]) << 8 | edid[kManufacturerOffset + 1];
    const unsigned product = unsigned(edid[kProductOffset + 1]) << 8 | edid[kProductOffset];
    std::string id{letter(maker >> 10 & 0x1F), letter(maker >> 5 & 0x1F), letter(maker & 0x1F)};
    return id + fmt::format("{:04X}", product);
}

}  // namespace kelo::display
