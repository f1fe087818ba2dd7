#pragma once
// What the library knows about its calls into client code: whether the
// running thread is inside one (a call that would wait for something only
// this thread can deliver, or for the client call itself to end, must not
// wait there), and how many calls through a set of client functions are in
// progress (so that whoever withdraws those functions can wait for the last).
#include <atomic>

namespace kelo {

// Marks the running thread as inside client code while it lives, also when
// the client code ends the thread (pthread_exit, cancellation).
class ClientCallScope {
public:
    ClientCallScope() noexcept;
    ~ClientCallScope();
    ClientCallScope(const ClientCallScope&) = delete;
    ClientCallScope& operator=(const ClientCallScope&) = delete;

    // True on a thread that is inside a call into client code.
    static bool active() noexcept;
};

// Counts calls in progress. A caller enters before it reads the function it
// will call and leaves when the call is over; a withdrawal stores its change
// before it waits, so that every call entered after the wait found no call
// running reads the change. All of it in sequentially consistent order.
class CallsInFlight {
public:
    class Entry {
    public:
        explicit Entry(CallsInFlight& calls) noexcept : m_Calls(calls) { m_Calls.m_Count.fetch_add(1); }
        ~Entry() {
            if (m_Calls.m_Count.fetch_sub(1) == 1) m_Calls.m_Count.notify_all();
        }
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;

    private:
        CallsInFlight& m_Calls;
    };

    // Returns once no call is in progress.
    void waitIdle() const;

private:
    mutable std::atomic<int> m_Count{0};
};

}  // namespace kelo
