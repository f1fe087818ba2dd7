#pragma once
// The browser view's web server on 127.0.0.1: the page's folder as static
// files and /events, a Server-Sent Events stream of the latest event. It
// answers only requests addressed to its own loopback name, and lets a fixed
// number of event streams open.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "view_controls.h"
#include "view_request_checks.h"

namespace kelodev {

class BoundedHttpServer;

// The latest event and a way for each open stream to wait for the next one.
class EventHub {
public:
    void publish(std::string event);
    // Waits for an event newer than `seen` (updated); false once stopped.
    // An empty event after the wait means none came in time.
    bool next(uint64_t& seen, std::string& event, std::chrono::milliseconds wait);
    void stop();

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::string m_Event;
    uint64_t m_Sequence = 0;
    bool m_Stopped = false;
};

// A fixed number of places; a taken place is given back when the last copy of
// what take() returned goes away.
class StreamSlots {
public:
    explicit StreamSlots(size_t count) : m_Free(count) {}
    // Empty when every place is taken.
    std::shared_ptr<const void> take();

private:
    std::atomic<size_t> m_Free;
};

class ViewServer {
public:
    // Event streams open at once: far more than the pages one looks at, and
    // far fewer than the server's threads, so the page's files are always
    // served. One more is answered 503.
    static constexpr size_t kMaxEventStreams = 16;

    // pageFolder empty: the page is not built, and / says so.
    ViewServer(EventHub& hub, std::string pageFolder, std::string missingPageText);
    ~ViewServer();
    ViewServer(const ViewServer&) = delete;
    ViewServer& operator=(const ViewServer&) = delete;

    // What a POST to /control is answered with (its body, checked by the
    // server to come from the page); set before start().
    using ControlHandler = std::function<ControlReply(const std::string& body)>;
    void setControlHandler(ControlHandler handler) { m_Control = std::move(handler); }

    // Binds 127.0.0.1:port (0: any free port) and serves on a thread of its
    // own. Returns the bound port, or -1 when the port cannot be bound.
    int start(int port);
    void stop();

private:
    EventHub& m_Hub;
    StreamSlots m_Streams{kMaxEventStreams};
    LoopbackHosts m_Hosts;
    ControlHandler m_Control;
    std::unique_ptr<BoundedHttpServer> m_Server;
    std::thread m_Thread;
};

}  // namespace kelodev
