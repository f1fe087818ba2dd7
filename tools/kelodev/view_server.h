#pragma once
// The browser view's web server on 127.0.0.1: the page's folder as static
// files and /events, a Server-Sent Events stream of the latest event.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace kelodev {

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

class ViewServer {
public:
    // pageFolder empty: the page is not built, and / says so.
    ViewServer(EventHub& hub, std::string pageFolder, std::string missingPageText);
    ~ViewServer();
    ViewServer(const ViewServer&) = delete;
    ViewServer& operator=(const ViewServer&) = delete;

    // Binds 127.0.0.1:port (0: any free port) and serves on a thread of its
    // own. Returns the bound port, or -1 when the port cannot be bound.
    int start(int port);
    void stop();

private:
    EventHub& m_Hub;
    std::unique_ptr<httplib::Server> m_Server;
    std::thread m_Thread;
};

}  // namespace kelodev
