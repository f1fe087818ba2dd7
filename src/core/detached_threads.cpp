#include "core/detached_threads.h"

#include <exception>
#include <system_error>
#include <thread>

#include "base/logging.h"

namespace kelo {

bool DetachedThreads::start(std::function<void()> body) {
    if (!body) return false;
    std::shared_ptr<Shared> shared = m_Shared;
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (shared->closed) return false;
        ++shared->running;
    }
    auto leave = [](Shared& s) {
        std::lock_guard<std::mutex> lock(s.mutex);
        --s.running;
        s.ended.notify_all();
    };
    try {
        std::thread([shared, body = std::move(body), leave] {
            // An exception ends the thread's work, never the process.
            try {
                body();
            } catch (const std::exception& e) {
                KLOG_ERROR("detached thread ended by an exception: {}", e.what());
            } catch (...) {
                KLOG_ERROR("detached thread ended by an exception");
            }
            leave(*shared);
        }).detach();
    } catch (const std::system_error&) {
        leave(*shared);
        return false;
    }
    return true;
}

void DetachedThreads::closeAndWait() {
    std::unique_lock<std::mutex> lock(m_Shared->mutex);
    m_Shared->closed = true;
    m_Shared->ended.wait(lock, [&] { return m_Shared->running == 0; });
}

int DetachedThreads::running() const {
    std::lock_guard<std::mutex> lock(m_Shared->mutex);
    return m_Shared->running;
}

}  // namespace kelo
