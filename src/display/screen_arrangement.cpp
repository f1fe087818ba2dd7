/*
 * Moves one rectangle and normalises the layout to non-negative coordinates, and measures the
 * extent a layout needs.
 */
#include "display/screen_arrangement.h"

#include <algorithm>

namespace kelo::display {

std::vector<Rect> placeAt(std::vector<Rect> rects, size_t moved, Point at) {
    if (moved >= rects.size()) return rects;
    rects[moved].x = at.x;
    rects[moved].y = at.y;
    // Starting from 0 means only negative coordinates cause a shift: moving one to y = -1600 puts
    // it at 0 and lowers the others by 1600.
    int left = 0, top = 0;
    for (const Rect& r : rects) {
        left = std::min(left, r.x);
        top = std::min(top, r.y);
    }
    for (Rect& r : rects) {
        r.x -= left;
        r.y -= top;
    }
    return rects;
}

Size coveringSize(const std::vector<Rect>& rects) {
    Size size;
    for (const Rect& r : rects) {
        size.width = std::max(size.width, r.x + r.width);
        size.height = std::max(size.height, r.y + r.height);
    }
    return size;
}

}  // namespace kelo::display
