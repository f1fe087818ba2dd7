/*
 * Computes a display mode's timing by stacking blanking on the visible size, first across and then
 * down. The aspect ratio sets the sync height, the refresh rate sets the line period, and the
 * resulting totals set the pixel clock.
 */
#include "display/mode_timing.h"

#include <algorithm>
#include <cmath>

namespace kelo::display {
namespace {
// CVT reduced blanking, version 1.
constexpr int kHBlank = 160;          // pixels
constexpr int kHFrontPorch = 48;      // pixels, before the sync
constexpr int kHSync = 32;            // pixels
constexpr int kVFrontPorch = 3;       // lines
constexpr int kMinVBackPorch = 6;     // lines
constexpr double kMinVBlankUs = 460;  // microseconds
constexpr double kClockStepHz = 250000;

// The vertical sync width tells the aspect ratio; 10 lines for the others.
int vSyncLines(int width, int height) {
    struct Aspect {
        int w, h, lines;
    };
    constexpr Aspect kAspects[] = {{4, 3, 4}, {16, 9, 5}, {16, 10, 6}, {5, 4, 7}, {15, 9, 7}};
    for (const Aspect& a : kAspects)
        if (int64_t(width) * a.h == int64_t(height) * a.w) return a.lines;
    return 10;
}
}  // namespace

ModeTiming reducedBlankingTiming(int width, int height, double refreshHz) {
    ModeTiming t;
    t.width = width;
    t.hTotal = width + kHBlank;
    t.hSyncStart = width + kHFrontPorch;
    t.hSyncEnd = t.hSyncStart + kHSync;

    const int vSync = vSyncLines(width, height);
    const double hPeriodUs = (1e6 / refreshHz - kMinVBlankUs) / height;
    // The blank must outlast kMinVBlankUs and still hold porches and sync. For 3200x1600 at 60 Hz
    // a line takes about 10.13 us, so 45 + 1 = 46 lines beat the floor of 3 + 10 + 6 = 19.
    const int vBlank = std::max(int(kMinVBlankUs / hPeriodUs) + 1, kVFrontPorch + vSync + kMinVBackPorch);
    t.height = height;
    t.vTotal = height + vBlank;
    t.vSyncStart = height + kVFrontPorch;
    t.vSyncEnd = t.vSyncStart + vSync;

    const double clock = refreshHz * t.hTotal * t.vTotal;
    // Rounds down to a whole clock step, so the real refresh rate can fall slightly below the
    // requested one: 331833600 Hz becomes 331750000.
    t.pixelClockHz = int64_t(std::floor(clock / kClockStepHz) * kClockStepHz);
    return t;
}

}  // namespace kelo::display
