#pragma once
// What the first generation's frame decoders share: the controller filters
// and their feed, the frame key, the head as last decoded (for the recenter
// step), the head's yaw correction and the statistics file. Frame thread,
// except the key, which any thread may set.
#include <functional>

#include "decode/controller_feed.h"
#include "decode/frame_key_holder.h"
#include "fusion/controller_filter.h"
#include "fusion/ins_math.h"
#include "kelo/kelo_data.h"
#include "base/packed_record_access.h"

namespace kelo {
namespace platform {
class File;
}

class TrackingState;

struct FirstGenShared {
    KELO_PACKED_RECORD_ACCESS FirstGenShared(fusion::ControllerFilters& f, const FrameKeyHolder& k, platform::File* statistics)
        : filters(f), key(k), feed(f), statisticsFile(statistics) {}

    fusion::ControllerFilters& filters;
    const FrameKeyHolder& key;
    firstgen::ControllerFeed feed;
    platform::File* statisticsFile;  // not owned; null when there is none
    bool handPathStarted = false;
    // The controller filters assume the frames' 120 Hz from their first
    // sample on, whichever first-generation path brings it.
    void startFilters() {
        if (m_FiltersStarted) return;
        filters.setStepLength();
        m_FiltersStarted = true;
    }
    HeadData headCopy{};
    fusion::Quat headCorrection = fusion::kIdentityQuat;
    // Whether the packet-loss statistics run ("bLogPackLost"); read per frame.
    std::function<bool()> logPackLost;

private:
    bool m_FiltersStarted = false;
};

// The recenter step of a double press of hand 1 or 2: turns the controller
// filters (and the head correction once the hand path runs) to the yaw the
// hands point at, seen from the head.
void runRecenterStep(FirstGenShared& shared, const KeloData& record, int hand);

}  // namespace kelo
