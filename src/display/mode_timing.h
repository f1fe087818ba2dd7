#pragma once
// Timings for a mode the display server has to be given (an output that does
// not offer the headset's size): VESA CVT with reduced blanking (version 1),
// the timing flat panels such as the headset's take.
#include <cstdint>

namespace kelo::display {

struct ModeTiming {
    int64_t pixelClockHz = 0;
    int width = 0, hSyncStart = 0, hSyncEnd = 0, hTotal = 0;
    int height = 0, vSyncStart = 0, vSyncEnd = 0, vTotal = 0;
    // Reduced blanking: positive horizontal, negative vertical sync.
};

ModeTiming reducedBlankingTiming(int width, int height, double refreshHz = 60.0);

}  // namespace kelo::display
