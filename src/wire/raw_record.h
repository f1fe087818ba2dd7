#pragma once
// Raw-data files are a plain sequence of 66-byte records, no header, no
// trailer:
//   0   'W'                record mark
//   1   int8               delay in ms after the previous record was read
//   2   64 bytes           the frame as received (before any deciphering)
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "wire/frame.h"

namespace kelo {

constexpr uint8_t kRawRecordMark = 'W';
constexpr size_t kRawFrameBytes = kFrameSize;
constexpr size_t kRawRecordHeader = 2;  // mark and delay
constexpr size_t kRawRecordSize = kRawRecordHeader + kRawFrameBytes;
static_assert(kRawRecordSize == 66, "a raw-data record is 66 bytes");

using RawRecord = std::array<uint8_t, kRawRecordSize>;

// One record: the mark, the delay and the first 64 bytes of the block (a
// shorter block is padded with zeros).
RawRecord makeRawRecord(int8_t delayMs, std::span<const uint8_t> block);

}  // namespace kelo
