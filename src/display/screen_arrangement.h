#pragma once
// Arranging outputs on a screen whose coordinates start at (0, 0), as X11's
// do: a place left of or above the top-left corner is reached by shifting the
// whole layout instead, so every output keeps its place relative to the others.
#include <cstddef>
#include <vector>

#include "display/display_backend.h"

namespace kelo::display {

// The rectangles after rects[moved] has its top-left corner put at `at`
// (coordinates of the layout as it is), shifted right and down as far as a
// negative coordinate needs.
std::vector<Rect> placeAt(std::vector<Rect> rects, size_t moved, Point at);

// The screen size that holds every rectangle.
Size coveringSize(const std::vector<Rect>& rects);

}  // namespace kelo::display
