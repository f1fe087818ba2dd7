#pragma once
// A thread its owner can wait for within a bound. A body that does not end in
// time (it sits in client code) is not waited for further: its owner keeps the
// object and joins it once it has ended.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace kelo {

class WorkerThread {
public:
    explicit WorkerThread(std::function<void()> body);
    // Joins; a thread that destroys its own object leaves itself detached.
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // True once the body has returned, waiting at most bound for it.
    bool waitEnded(std::chrono::milliseconds bound);
    bool ended() const;
    bool isCurrentThread() const { return m_Thread.get_id() == std::this_thread::get_id(); }

private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable endedSignal;
        bool ended = false;
    };
    std::shared_ptr<State> m_State = std::make_shared<State>();
    std::thread m_Thread;
};

}  // namespace kelo
