#pragma once
// The client end of the library's DEALER socket, for the one message the
// version query sends there: type 201, the need-update mask. Listens on a
// thread of its own while it lives.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

namespace kelodev {

class NeedUpdateListener {
public:
    // Connects to tcp://host:port; with port 0 or less it listens to nothing.
    NeedUpdateListener(const std::string& host, int port);
    ~NeedUpdateListener();
    NeedUpdateListener(const NeedUpdateListener&) = delete;
    NeedUpdateListener& operator=(const NeedUpdateListener&) = delete;

    bool listening() const { return m_Thread.joinable(); }
    // The mask of the last 201 message, once one has come.
    std::optional<uint32_t> mask() const;

private:
    void run(std::string endpoint);

    std::atomic<bool> m_Stop{false};
    std::atomic<int64_t> m_Mask{-1};
    std::thread m_Thread;
};

}  // namespace kelodev
