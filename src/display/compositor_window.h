#pragma once
// The library's own compositor window: class "KeloCompositor", title
// "KELO VR", at (1920, 0) in the headset's size, served by a thread of its
// own until the window is destroyed. Each call opens one more window.
#include "display/display_backend.h"

namespace kelo::display {

WindowRequest compositorWindowRequest();

// Prints the start and finish texts; true when the window was created.
bool createCompositorWindow();

}  // namespace kelo::display
