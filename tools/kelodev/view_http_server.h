#pragma once
// The HTTP server behind `kelodev view`, with bounds on what one client can
// hold: a request's line and headers must come in within a few seconds, an
// idle connection is closed after a few seconds, and a write that cannot go
// out for a few seconds drops the client. Every connection gets a thread of
// a pool much larger than the number of event streams the view lets open,
// so clients that are slow or never read cannot take the threads that serve
// the page.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>

namespace kelodev {

class BoundedHttpServer final : public httplib::Server {
public:
    // Threads that serve connections; a connection beyond them waits for one.
    static constexpr size_t kConnectionThreads = 64;
    // From the first byte of a request to the end of its headers.
    static constexpr std::chrono::seconds kRequestBound{5};
    // For the next request on a connection (the first one included).
    static constexpr std::chrono::seconds kIdleBound{5};
    // A write that makes no progress for this long ends the connection.
    static constexpr std::chrono::seconds kWriteBound{5};
    // No request of the view carries a body; a longer one is answered 413
    // before it is read (httplib's default takes any length into memory).
    static constexpr size_t kMaxRequestBody = 4096;

    BoundedHttpServer();

    // Ends every connection within a fraction of a second (the waits look at
    // this between short polls); call before stop().
    void closeConnections() { m_Stopping = true; }

private:
    bool process_and_close_socket(socket_t sock) override;

    std::atomic<bool> m_Stopping{false};
};

}  // namespace kelodev
