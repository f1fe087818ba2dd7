/*
 * Lets a test end a device monitor's blocking wait on demand. The fake and the handle it gives
 * away share one State under one mutex: the test's calls record an event and signal, and
 * waitForChange consumes one kind of event per return. Shared ownership keeps that state alive
 * whichever side is destroyed first.
 */
#include "support/fake_change_monitor.h"

#include <condition_variable>
#include <mutex>

namespace kelo::test {

struct FakeChangeMonitor::State {
    mutable std::mutex mutex;
    std::condition_variable signal;
    int changes = 0;
    bool woken = false;
    bool fail = false;
    bool waiting = false;
    int waits = 0;

    bool pending() const { return changes > 0 || woken || fail; }
};

namespace {
class Handle final : public IHidChangeMonitor {
public:
    explicit Handle(std::shared_ptr<FakeChangeMonitor::State> state) : m_State(std::move(state)) {}

    Wait waitForChange() override {
        std::unique_lock<std::mutex> lock(m_State->mutex);
        ++m_State->waits;
        m_State->waiting = true;
        // An event recorded before the wait began ends it at once, because the predicate looks at
        // the state and not at the signal.
        m_State->signal.wait(lock, [&] { return m_State->pending(); });
        m_State->waiting = false;
        // Failure goes first, then changes, then a wake-up, and whatever is not reported stays
        // pending. Three announce() calls and a wake() give Changed once, then Woken.
        if (m_State->fail) {
            m_State->fail = false;
            return Wait::Failed;
        }
        if (m_State->changes > 0) {
            m_State->changes = 0;
            return Wait::Changed;
        }
        m_State->woken = false;
        return Wait::Woken;
    }

    void wake() override {
        std::lock_guard<std::mutex> lock(m_State->mutex);
        m_State->woken = true;
        m_State->signal.notify_all();
    }

private:
    std::shared_ptr<FakeChangeMonitor::State> m_State;
};
}  // namespace

FakeChangeMonitor::FakeChangeMonitor() : m_State(std::make_shared<State>()) {}

void FakeChangeMonitor::announce() {
    std::lock_guard<std::mutex> lock(m_State->mutex);
    ++m_State->changes;
    m_State->signal.notify_all();
}

void FakeChangeMonitor::failNextWait() {
    std::lock_guard<std::mutex> lock(m_State->mutex);
    m_State->fail = true;
    m_State->signal.notify_all();
}

bool FakeChangeMonitor::blocked() const {
    std::lock_guard<std::mutex> lock(m_State->mutex);
    // waiting stays true until the signalled thread has the mutex again, so pending() is needed to
    // rule out a wait that is about to end.
    return m_State->waiting && !m_State->pending();
}

int FakeChangeMonitor::waits() const {
    std::lock_guard<std::mutex> lock(m_State->mutex);
    return m_State->waits;
}

std::unique_ptr<IHidChangeMonitor> FakeChangeMonitor::handOver() { return std::make_unique<Handle>(m_State); }

}  // namespace kelo::test
