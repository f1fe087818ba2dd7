#pragma once
// The battery number clients are given for a device's battery level: the
// level divided by 3, rounded up (a level of 100 gives 34).
#include <cstdint>

namespace kelo::wire {

constexpr int batteryNumber(uint32_t level) { return int((level + 2) / 3); }

static_assert(batteryNumber(0) == 0 && batteryNumber(7) == 3 && batteryNumber(100) == 34);

}  // namespace kelo::wire
