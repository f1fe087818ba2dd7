#pragma once
// Feeds one hand's inertial filter with the sample of a first-generation
// frame: a repeated sequence number keeps the published pose, a short gap is
// bridged by interpolated samples, and the sample becomes the previous one.
#include <array>
#include <cstdint>

#include "fusion/controller_filter.h"
#include "kelo/kelo_data.h"

namespace kelo::firstgen {

struct HandSample {
    fusion::ControllerSample sensors{};
    uint8_t sequence = 0;
};

enum class FeedVariant {
    HandFrame,   // validity from the status bit, gaps up to 11 bridged, velocity shaped
    SplitFrame,  // validity from a moved position, gaps up to 5 bridged
};

class ControllerFeed {
public:
    explicit ControllerFeed(fusion::ControllerFilters& filters) : m_Filters(filters) {}

    HandSample& current(int hand) { return m_Samples[index(hand)].current; }
    // Runs the feed of hand 1 or 2 into out; published is the hand as last
    // published, originHeight the head origin's y. Returns the distance
    // between the sample position and the filter's output (0 when no step ran).
    float feed(int hand, FeedVariant variant, ControllerData& out, const ControllerData& published,
               float originHeight);
    // Synthetic steps run by the last feed (tests).
    int lastInterpolatedSteps() const { return m_LastInterpolated; }

private:
    struct Pair {
        HandSample current;
        HandSample previous;
    };
    static size_t index(int hand) { return hand == fusion::ControllerFilters::kLeft ? 0 : 1; }

    fusion::ControllerFilters& m_Filters;
    std::array<Pair, 2> m_Samples{};
    int m_LastInterpolated = 0;
};

}  // namespace kelo::firstgen
