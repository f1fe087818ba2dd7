#pragma once
// What the Air head frame (0x69, versions 2 and 3) carries for the fusion:
// five optical sensor pairs, three range channels and the frame quaternion,
// as raw field values. A zero angle or range carries no measurement.
#include <array>
#include <cstdint>

namespace kelo {

struct AirSample {
    struct AnglePair {
        int16_t horizontal = 0;  // 1/180 degree
        int16_t vertical = 0;
    };
    // Pair order as the frame sends them: 1b, 1a, 2, 3a, 3b.
    enum Pair { kPair1b, kPair1a, kPair2, kPair3a, kPair3b, kPairCount };

    uint8_t quaternionState = 0;  // the frame quaternion counts only when this is 3
    bool opticalPresent = false;  // false skips the optical stage
    std::array<AnglePair, kPairCount> pairs{};
    std::array<uint16_t, 3> ranges{};          // groups 1, 2, 3 in 0.1 mm
    std::array<int16_t, 4> frameQuaternion{};  // w, x, y, z in 1/32767
};

// Reads the fields of a 64-byte Air head frame.
AirSample decodeAirSample(const uint8_t* frame);

}  // namespace kelo
