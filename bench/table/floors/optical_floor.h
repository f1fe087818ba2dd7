#pragma once
// The optical stage's floor, apart from the library's code: the Air head
// frame's pairs solved into the three group fixes, the four heading
// candidates on the spheres around the centre group's fix, and their vote.
#include <array>
#include <cstdint>

#include "floors/filter_floor.h"

namespace kelo::bench::floor {

struct OpticalResult {
    std::array<Vec3, 3> fix{};  // groups 1, 2, 3, tracking frame
    std::array<bool, 3> valid{};
    std::array<float, 4> candidates{};  // degrees; 180 for a sight line that missed
    float headingDegrees = 0.0f;
    bool headingValid = false;
};

// The whole stage for one 64-byte Air head frame (byte 4 not zero).
void opticalSolve(const uint8_t* frame, OpticalResult& out);

}  // namespace kelo::bench::floor
