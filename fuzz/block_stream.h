#pragma once
// The router target's input: one byte of switches, then blocks, each a
// little-endian u16 length followed by that many bytes (fewer when the input
// ends first). Any length goes, 0 and beyond a read block included.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kelo::fuzz {

constexpr uint8_t kDataCheckOn = 0x01;
constexpr uint8_t kCeilingModeOn = 0x02;

struct BlockStreamReader {
    std::span<const uint8_t> rest;

    // The next block, or false at the end of the input.
    bool next(std::span<const uint8_t>& block) {
        if (rest.size() < 2) return false;
        const size_t announced = size_t(rest[0]) | size_t(rest[1]) << 8;
        const size_t length = announced < rest.size() - 2 ? announced : rest.size() - 2;
        block = rest.subspan(2, length);
        rest = rest.subspan(2 + length);
        return true;
    }
};

// Seed side: the switches, then each block with its length.
inline std::vector<uint8_t> blockStream(uint8_t switches, const std::vector<std::vector<uint8_t>>& blocks) {
    std::vector<uint8_t> out{switches};
    for (const auto& block : blocks) {
        out.push_back(uint8_t(block.size()));
        out.push_back(uint8_t(block.size() >> 8));
        out.insert(out.end(), block.begin(), block.end());
    }
    return out;
}

}  // namespace kelo::fuzz
