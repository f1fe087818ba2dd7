#pragma once
// What a frame decoder is built from: everything it reads from outside the
// frame and everything it hands on, each through a narrow interface. Nothing
// is reached by the decoder any other way.
#include "base/client_events.h"
#include "decode/client_input.h"
#include "decode/outbound_frames.h"
#include "decode/record_sink.h"
#include "decode/tracking_state.h"
#include "fusion/head_imu_source.h"
#include "platform/clock.h"
#include "platform/file.h"

namespace kelo {

struct DecoderLinks {
    const platform::IClock& clock;
    TrackingState& state;
    ClientEvents& events;
    IRecordSink& records;
    IClientInput& input;
    IHeadImuSource& headImu;
    OutboundFrames& outbound;
    platform::File* statisticsFile = nullptr;  // KeloPackLost.txt, owned by the caller; null for none
};

}  // namespace kelo
