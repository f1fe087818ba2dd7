#include "view_server.h"

#include <httplib.h>

#include <sys/socket.h>

#include <cstring>

namespace kelodev {
namespace {
// A stream with nothing new sends a comment this often, so that a browser
// that has gone away is noticed and its thread freed.
constexpr std::chrono::milliseconds kKeepAlive{1000};
// Tells EventSource to come back quickly after the server restarts.
constexpr const char* kRetry = "retry: 1000\n\n";
}  // namespace

void EventHub::publish(std::string event) {
    {
        std::lock_guard lock(m_Mutex);
        m_Event = std::move(event);
        ++m_Sequence;
    }
    m_Changed.notify_all();
}

bool EventHub::next(uint64_t& seen, std::string& event, std::chrono::milliseconds wait) {
    std::unique_lock lock(m_Mutex);
    m_Changed.wait_for(lock, wait, [&] { return m_Stopped || m_Sequence != seen; });
    if (m_Stopped) return false;
    event.clear();
    if (m_Sequence != seen) {
        event = m_Event;
        seen = m_Sequence;
    }
    return true;
}

void EventHub::stop() {
    {
        std::lock_guard lock(m_Mutex);
        m_Stopped = true;
    }
    m_Changed.notify_all();
}

ViewServer::ViewServer(EventHub& hub, std::string pageFolder, std::string missingPageText)
    : m_Hub(hub), m_Server(std::make_unique<httplib::Server>()) {
    // The library's default shares the port (SO_REUSEPORT), so a second view
    // on a port in use would bind and never be reached. Only a restart's
    // lingering connections are let pass.
    m_Server->set_socket_options([](int sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    if (pageFolder.empty() || !m_Server->set_mount_point("/", pageFolder)) {
        m_Server->Get("/", [text = std::move(missingPageText)](const httplib::Request&, httplib::Response& res) {
            res.status = 503;
            res.set_content(text + "\n", "text/plain; charset=utf-8");
        });
    }
    m_Server->Get("/events", [this](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "no-cache");
        res.set_chunked_content_provider(
            "text/event-stream", [this, seen = uint64_t(0), first = true](size_t, httplib::DataSink& sink) mutable {
                if (first) {
                    first = false;
                    if (!sink.write(kRetry, std::strlen(kRetry))) return false;
                }
                std::string event;
                if (!m_Hub.next(seen, event, kKeepAlive)) {
                    sink.done();
                    return true;
                }
                std::string message = event.empty() ? std::string(":\n\n") : "data: " + event + "\n\n";
                return sink.write(message.data(), message.size());
            });
    });
}

ViewServer::~ViewServer() { stop(); }

int ViewServer::start(int port) {
    int bound = port;
    if (port == 0) {
        bound = m_Server->bind_to_any_port("127.0.0.1");
    } else if (!m_Server->bind_to_port("127.0.0.1", port)) {
        bound = -1;
    }
    if (bound < 0) return -1;
    m_Thread = std::thread([this] { m_Server->listen_after_bind(); });
    return bound;
}

void ViewServer::stop() {
    m_Hub.stop();
    if (m_Thread.joinable()) {
        // A stop before the thread has begun listening would be lost.
        for (int i = 0; i < 1000 && !m_Server->is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        m_Server->stop();
        m_Thread.join();
    }
}

}  // namespace kelodev
