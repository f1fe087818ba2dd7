#pragma once
// Finding the headset's monitor among the screen's outputs, giving it the
// headset's native mode, and placing the second output beside the first.
// The progress texts go to standard output.
#include <optional>
#include <string>
#include <string_view>

#include "display/display_backend.h"

namespace kelo::display {

inline constexpr const char* kHeadsetMonitorId = "HWV0003";
inline constexpr Size kHeadsetSize{3200, 1600};

// The id names the headset's monitor when it contains kHeadsetMonitorId
// (case-sensitive).
bool isHeadsetMonitor(std::string_view monitorId);

struct HeadsetOutput {
    std::string output;
    std::string monitorId;
    Rect mode;  // where and how large it shows now
};

// The first connected output, in the server's order, with the headset's
// monitor: prints "HWVRGlass:" and its id. None without a layout, without
// such an output, or when that output shows nothing.
std::optional<HeadsetOutput> findHuaweiDisplay(IScreenLayout* layout);

void checkAndResetHwSolution(IScreenLayout* layout);

// Output 1 goes right of output 0, its bottom edge on output 0's top edge.
bool moveHWMonitor(IScreenLayout* layout);

}  // namespace kelo::display
