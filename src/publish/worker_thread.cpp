/*
 * Runs a body on its own thread and records its end in shared, mutex-guarded state, which the
 * owner can read or wait on for a bounded time before the destructor joins.
 */
#include "publish/worker_thread.h"

#include "platform/library_threads.h"

namespace kelo {

WorkerThread::WorkerThread(std::function<void()> body) {
    // The state is shared so that a detached body can still say it ended.
    m_Thread = std::thread([state = m_State, body = std::move(body)] {
        struct SayEnded {
            State& s;
            ~SayEnded() {
                std::lock_guard<std::mutex> lock(s.mutex);
                s.ended = true;
                s.endedSignal.notify_all();
            }
        } sayEnded{*state};
        // Declared after sayEnded, so destroyed before it: ended turns true only once the mark is
        // gone.
        platform::LibraryThreadMark libraryThread;
        body();
    });
}

WorkerThread::~WorkerThread() {
    if (!m_Thread.joinable()) return;
    if (isCurrentThread()) {
        m_Thread.detach();
    } else {
        m_Thread.join();
    }
}

bool WorkerThread::waitEnded(std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(m_State->mutex);
    // The predicate returns at once if the body ended earlier, and outlasts spurious wake-ups.
    return m_State->endedSignal.wait_for(lock, bound, [this] { return m_State->ended; });
}

bool WorkerThread::ended() const {
    std::lock_guard<std::mutex> lock(m_State->mutex);
    return m_State->ended;
}

}  // namespace kelo
