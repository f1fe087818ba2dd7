#pragma once
// The firmware-version query: the client's cache read that starts a query
// process, the query threads, the replies of both products and the watchdog
// that repeats a query whose reply was lost. The replies and the watchdog
// come from the frame router, under its dispatch lock.
#include <cstdint>
#include <memory>

#include "base/client_events.h"
#include "base/log_limiter.h"
#include "core/command_channel.h"
#include "core/detached_threads.h"
#include "core/frame_key_store.h"
#include "core/product_holder.h"
#include "core/version_query_state.h"
#include "decode/tracking_state.h"
#include "platform/clock.h"
#include "publish/publisher.h"

namespace kelo {

class MemoryShared;

// Where a first-generation reply that answers a command goes on to: the
// frame router's reply handling, under the dispatch lock.
class IReplyHandler {
public:
    virtual void handleReply(const uint8_t* frame) = 0;

protected:
    ~IReplyHandler() = default;
};

struct VersionQueryLinks {
    const platform::IClock& clock;
    ClientEvents& events;
    ProductHolder& product;
    CommandChannel& commands;
    const TrackingState& state;
    IZmqContext& zmq;
    const FrameKeyStore& frameKey;
    // The command gate that keeps the queries of every process of the user
    // 60 ms apart; null for none.
    std::shared_ptr<MemoryShared> gate;
};

class VersionQuery {
public:
    explicit VersionQuery(VersionQueryLinks links);
    // Query threads use the whole context: none starts any more, and the
    // running ones end before anything else goes away.
    void closeAndWait() { m_QueryThreads.closeAndWait(); }

    // Slot 22: the cached version of device, and a query process started when
    // a version is still unknown.
    void getDevVersion(int device, uint16_t* a, uint16_t* b, uint16_t* c);
    // Sends the next query of the running query process, on a thread of its own.
    void queryDeviceInfo();
    // Query threads still running (they end within a gate pass and a send).
    int runningVersionQueries() const { return m_QueryThreads.running(); }

    // Under the dispatch lock. frame is the router's copy, deciphered in place;
    // an answer to a command goes on to replies.
    void OnFirstGenVersionReply(uint8_t* frame, IReplyHandler& replies);
    void OnProVersionReply(const uint8_t* frame);
    // End of a dispatch: a query that got no reply in time is repeated, as
    // long as frames keep arriving.
    void versionQueryWatchdog();

private:
    void runVersionQuery();
    void SendNeedUpdateMask(uint32_t mask);

    VersionQueryLinks m_Links;
    // The query process, shared by the client's thread, the query threads and
    // the dispatching threads; it guards itself.
    VersionQueryState m_VersionQuery;
    DetachedThreads m_QueryThreads;
    // A stream of replies that find no query process warns a few times a second.
    log::LogLimiter m_QueryRefused{"m_GettingDevVersion"};
};

}  // namespace kelo
