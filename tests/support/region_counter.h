#pragma once
// A count at the start of a region's bytes that processes add to, for the
// tests of the region's lock across processes.
#include <cstdint>
#include <cstring>

#include "platform/clock.h"

namespace kelo::test {

inline uint32_t regionCount(const uint8_t* data) {
    uint32_t value = 0;
    std::memcpy(&value, data, sizeof value);
    return value;
}

// Adds one, yielding between the read and the write: an increment that
// another process in the region at the same time would undo.
inline void addToRegionCountSlowly(uint8_t* data) {
    const uint32_t value = regionCount(data) + 1;
    platform::sleepMs(0);
    std::memcpy(data, &value, sizeof value);
}

}  // namespace kelo::test
