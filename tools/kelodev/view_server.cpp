#include "view_server.h"

#include <sys/socket.h>

#include <cstring>

#include "view_http_server.h"

namespace kelodev {
namespace {
// The only address the view listens on: the page shows the kit to this
// machine alone.
constexpr const char* kLoopback = "127.0.0.1";
// A stream with nothing new sends a comment this often, so that a browser
// that has gone away is noticed and its thread freed.
constexpr std::chrono::milliseconds kKeepAlive{1000};
// Tells EventSource to come back quickly after the server restarts.
constexpr const char* kRetry = "retry: 1000\n\n";
// A page that got a 503 for its stream asks again after this many seconds.
constexpr const char* kStreamRetryAfter = "2";
constexpr const char* kTextType = "text/plain; charset=utf-8";

httplib::Server::HandlerResponse refuse(httplib::Response& res, int status, const std::string& text) {
    res.status = status;
    res.set_content(text + "\n", kTextType);
    return httplib::Server::HandlerResponse::Handled;
}
}  // namespace

std::shared_ptr<const void> StreamSlots::take() {
    size_t free = m_Free.load();
    do {
        if (free == 0) return nullptr;
    } while (!m_Free.compare_exchange_weak(free, free - 1));
    return std::shared_ptr<const void>(this, [this](const void*) { m_Free.fetch_add(1); });
}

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
    : m_Hub(hub), m_Server(std::make_unique<BoundedHttpServer>()) {
    // The library's default shares the port (SO_REUSEPORT), so a second view
    // on a port in use would bind and never be reached. Only a restart's
    // lingering connections are let pass.
    m_Server->set_socket_options([](int sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // Before any path is looked at: a decoded %00 or line break in a path,
    // and a request for another site's name (DNS rebinding: a page of that
    // site whose name now points to 127.0.0.1 would read the kit).
    m_Server->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (pathHasControlCharacters(req.path))
            return refuse(res, 400, "kelodev view: a path with control characters is refused");
        if (req.get_header_value_count("Host") != 1 || !m_Hosts.accepts(req.get_header_value("Host")))
            return refuse(res, 403, "kelodev view: this server answers only requests for " + m_Hosts.names());
        return httplib::Server::HandlerResponse::Unhandled;
    });
    if (pageFolder.empty() || !m_Server->set_mount_point("/", pageFolder)) {
        m_Server->Get("/", [text = std::move(missingPageText)](const httplib::Request&, httplib::Response& res) {
            refuse(res, 503, text);
        });
    }
    // The page brings its own (empty) icon; a client that asks for the usual
    // one gets nothing rather than an error.
    m_Server->Get("/favicon.ico", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    // A control changes what every page shows. Only the page's own script
    // can send it: JSON makes another site's request a preflighted one, which
    // this server never allows, and its Origin, when sent, must be this server.
    m_Server->Post("/control", [this](const httplib::Request& req, httplib::Response& res) {
        if (!isJsonType(req.get_header_value("Content-Type"))) {
            refuse(res, 415, "kelodev view: a control is sent as application/json");
            return;
        }
        if (req.has_header("Origin") && !m_Hosts.acceptsOrigin(req.get_header_value("Origin"))) {
            refuse(res, 403, "kelodev view: controls are taken only from the page of " + m_Hosts.names());
            return;
        }
        const ControlReply reply = m_Control ? m_Control(req.body)
                                             : ControlReply{409, "kelodev view: this view takes no controls\n", kTextType};
        res.status = reply.status;
        res.set_content(reply.body, reply.type);
    });
    m_Server->Get("/events", [this](const httplib::Request&, httplib::Response& res) {
        auto slot = m_Streams.take();
        if (!slot) {
            res.set_header("Retry-After", kStreamRetryAfter);
            refuse(res, 503,
                   "kelodev view: all " + std::to_string(kMaxEventStreams) +
                       " event streams are open; close a page of the view and reload");
            return;
        }
        res.set_header("Cache-Control", "no-cache");
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, slot, seen = uint64_t(0), first = true](size_t, httplib::DataSink& sink) mutable {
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
        bound = m_Server->bind_to_any_port(kLoopback);
    } else if (!m_Server->bind_to_port(kLoopback, port)) {
        bound = -1;
    }
    if (bound < 0) return -1;
    m_Hosts = LoopbackHosts(kLoopback, bound);
    m_Thread = std::thread([this] { m_Server->listen_after_bind(); });
    return bound;
}

void ViewServer::stop() {
    m_Hub.stop();
    m_Server->closeConnections();
    if (m_Thread.joinable()) {
        // A stop before the thread has begun listening would be lost.
        for (int i = 0; i < 1000 && !m_Server->is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        m_Server->stop();
        m_Thread.join();
    }
}

}  // namespace kelodev
