#pragma once
// The "Headset Window" window another program (a compositor) shows: found by
// class and title, and clicked once it has settled.
#include <chrono>

#include "display/display_backend.h"

namespace kelo::display {

// Class and title of the window.
inline constexpr const char* kHeadsetWindowName = "Headset Window";
// Where the click lands, from the window's top-left corner.
inline constexpr int kClickOffset = 300;

WindowId findHeadsetWindow(IWindowSystem& windows);

struct ClickTiming {
    std::chrono::milliseconds poll{500};     // between two looks for the window
    std::chrono::milliseconds settle{3000};  // from finding it to the click
    // How long to look for the window; negative: without limit.
    std::chrono::milliseconds limit{120000};
};

// The timing with the limit from the "iHeadsetWindowWaitMs" setting.
ClickTiming clickTimingFromConfig();

// Waits for the window, moves the pointer to (left + 300, top + 300) of it,
// clicks the left button there and puts the pointer back. True when the
// click was made and the pointer is back; false when the window did not come
// within the limit, went away before the click, or the window system went
// away meanwhile.
bool clickHeadsetWindow(IWindowSystem& windows, const ClickTiming& timing);

}  // namespace kelo::display
