/*
 * Runs each body on a detached thread and counts it, under one mutex, until it has left. start
 * counts the thread in before creating it, the thread counts itself out as its last step, and
 * closeAndWait bars new starts and sleeps until the count is zero.
 */
#include "core/detached_threads.h"

#include <cxxabi.h>

#include <exception>
#include <system_error>
#include <thread>

#include "base/logging.h"
#include "platform/library_threads.h"
#include "base/scope_exit.h"

namespace kelo {

bool DetachedThreads::start(std::function<void()> body) {
    if (!body) return false;
    std::shared_ptr<Shared> shared = m_Shared;
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (shared->closed) return false;
        // Counted under the lock that checked closed, so a close either refuses this start or
        // waits for it.
        ++shared->running;
    }
    auto leave = [shared] {
        std::lock_guard<std::mutex> lock(shared->mutex);
        --shared->running;
        shared->ended.notify_all();
    };
    try {
        std::thread([body = std::move(body), leave] {
            // Also when the body ends the thread (pthread_exit, cancellation).
            ScopeExit leaving(leave);
            // Declared after leaving, so it is destroyed before the thread is counted out.
            platform::LibraryThreadMark libraryThread;
            // An exception ends the thread's work, never the process.
            try {
                body();
            } catch (const abi::__forced_unwind&) {
                // A forced unwind has to go on; swallowing it would abort the process.
                throw;
            } catch (const std::exception& e) {
                KLOG_ERROR("detached thread ended by an exception: {}", e.what());
            } catch (...) {
                KLOG_ERROR("detached thread ended by an exception");
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread exists to count itself out.
        leave();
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
