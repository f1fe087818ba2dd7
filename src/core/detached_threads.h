#pragma once
// Short-lived detached threads that their owner can account for. Nothing a
// thread runs may outlive what it uses, so the owner closes the set before it
// goes away: no new thread starts, and close waits for the running ones. The
// bookkeeping itself is shared with the threads, so a thread that finishes
// after its owner's close has returned still finds it.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace kelo {

class DetachedThreads {
public:
    // Runs body on a new detached thread. False, and body not run, once the
    // set is closed or when the system refuses another thread.
    bool start(std::function<void()> body);
    // Refuses new threads and waits until every running one has ended.
    void closeAndWait();
    int running() const;

private:
    struct Shared {
        std::mutex mutex;  // guards running and closed
        std::condition_variable ended;
        int running = 0;
        bool closed = false;
    };
    std::shared_ptr<Shared> m_Shared = std::make_shared<Shared>();
};

}  // namespace kelo
