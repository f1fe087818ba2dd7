#pragma once
// The router of every received block (DisPatchData): under the dispatch
// lock it appends the block to an open recording, hands it by its first byte
// to the decoder, the reply handling or the version query, and sends the
// commands the decoder raised once the frame is done. The client events a
// frame raises reach the client after the lock is let go, on the same thread
// and in the order raised.
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "base/client_events.h"
#include "base/log_limiter.h"
#include "core/command_channel.h"
#include "core/data_link.h"
#include "core/data_modes.h"
#include "core/product_holder.h"
#include "core/raw_data_file.h"
#include "core/version_query.h"
#include "decode/frame_decoder.h"
#include "decode/outbound_frames.h"
#include "decode/tracking_state.h"
#include "platform/clock.h"
#include "platform/memory_shared.h"
#include "wire/frame.h"

namespace kelo {

struct FrameRouterLinks {
    const platform::IClock& clock;
    ClientEvents& events;
    IFrameDecoder& decoder;
    ProductHolder& product;
    CommandChannel& commands;
    VersionQuery& versions;
    OutboundFrames& outbound;
    RawDataRecorder& recorder;
    const DataModes& modes;
    TrackingState& state;
};

class FrameRouter final : public IFrameSink, private IReplyHandler {
public:
    explicit FrameRouter(FrameRouterLinks links) : m_Links(links) {}

    // Routes one received block; length is what the transport handed over.
    void DisPatchData(const uint8_t* block, size_t length) override;
    void DisPatchDataAt(const uint8_t* block, size_t length, int64_t steadyMs) override {
        DisPatchDataAt(block, length, steadyMs, [] {});
    }
    // The same for an entry that has read the clock as the block came in:
    // the frame's steps take steadyMs as their time instead of reading it.
    // entryStep runs first, under the dispatch lock, which orders it with the
    // other entries' blocks (the entry's own bookkeeping needs no atomics).
    template <typename EntryStep>
    void DisPatchDataAt(const uint8_t* block, size_t length, int64_t steadyMs, EntryStep&& entryStep) {
        if (!block || length == 0) return;
        betweenFrames([&] {
            entryStep();
            routeAt(block, length, steadyMs);
        });
    }
    // A reply or notice, handled as DisPatchData would.
    void OnCmdReply(const uint8_t* frame) {
        betweenFrames([&] { handleReply(frame); });
    }

    // The decoder's state belongs to the dispatching thread: a client-side
    // change runs here, under the dispatch lock, between two frames. Never
    // around a transport call, which may wait for a read thread that is
    // itself dispatching.
    // The region pulses the change raises (a publication's) are made at its
    // end, still under the lock, before the client events.
    template <typename Change>
    void betweenFrames(Change&& change) {
        DeferredClientEvents deferred;
        {
            std::lock_guard<std::mutex> lock(m_DispatchMutex);
            DeferredPulses pulses;
            change();
        }
        deferred.deliver();
    }

private:
    // Under the dispatch lock.
    void route(const uint8_t* block, size_t length);
    // route with the frame's time stamped: steadyMs, read by the entry.
    void routeAt(const uint8_t* block, size_t length, int64_t steadyMs);
    // OnCmdReply's work. The events carry copies of frame.
    void handleReply(const uint8_t* frame) override;

    FrameRouterLinks m_Links;
    // Serialises all frame work: the decoder and its tracking state, the
    // recording's order, the reply handling and the outbound frames. Plain,
    // not recursive: no client code runs under it (its events wait in a
    // DeferredClientEvents) and no path of the library dispatches from inside
    // a dispatch. A re-entry would be a fault: it deadlocks where it happens
    // (and ThreadSanitizer names it) instead of resetting a decoder in the
    // middle of its frame.
    std::mutex m_DispatchMutex;
    // The frame being dispatched (dispatch lock): the block's first 64 bytes,
    // zero-padded, which the decoders decipher in place, so that the
    // transport's own block stays as it was read.
    uint8_t m_FrameInDispatch[kFrameSize] = {};
    // A stream of garbage prints a few lines a second and counts the rest.
    log::LogLimiter m_UnexpectedData{"Unexpect Data"};
};

}  // namespace kelo
