/*
 * Packs a delay and a frame block into one fixed-size recording record.
 */
#include "wire/raw_record.h"

#include <algorithm>

namespace kelo {

RawRecord makeRawRecord(int8_t delayMs, std::span<const uint8_t> block) {
    RawRecord record{};
    record[0] = kRawRecordMark;
    // A negative delay keeps its two's-complement bits: -1 is stored as 0xFF.
    record[1] = uint8_t(delayMs);
    std::copy_n(block.begin(), std::min(block.size(), kRawFrameBytes), record.begin() + kRawRecordHeader);
    return record;
}

}  // namespace kelo
