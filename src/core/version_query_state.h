#pragma once
// The state of one firmware-version query process, shared by the client's
// thread (which starts it), the query threads (which send) and the
// dispatching threads (which take replies and watch for lost ones). Every
// step that reads and changes it is one call under one lock, and no call
// leaves this object while holding it.
#include <atomic>
#include <cstdint>
#include <mutex>

namespace kelo {

class VersionQueryState {
public:
    // Queries one process may send before it gives up.
    static constexpr int kMaxQueries = 20;
    // A query without a reply for this long is repeated (501 ms).
    static constexpr int64_t kReplyTimeoutTicks = 5010000;

    // m_GettingDevVersion; lock-free, for the check on every frame.
    bool running() const { return m_GettingDevVersion.load(std::memory_order_acquire); }

    // Starts a process with fresh counts unless one runs; true when this call
    // started it.
    bool start();

    struct Claim {
        bool granted = false;
        int number = 0;  // of the query in its process, from 0
        // What the process was when a claim was refused, for its warning.
        bool wasRunning = false;
        int count = 0;
    };
    // The next query of the running process (with a product to ask for it),
    // stamped now so that a query still on its way is not taken for a lost
    // one. Refused when no process runs, there is no product or the process
    // has used up its queries: the process then ends and its counts clear.
    // A granted query is sent unless its process has ended by then, so a
    // process sends all of its kMaxQueries.
    Claim claim(bool haveProduct, int64_t nowTicks);

    // A query went out (or was given up) at nowTicks.
    void stamp(int64_t nowTicks);
    void replyTaken();
    // Every version is known: the process ends, its counts stay.
    void finish();
    // A query of the running process has gone unanswered for the time-out:
    // it is counted as answered and true is returned, for the caller to send
    // the next one.
    bool takeOverdue(int64_t nowTicks);

    int queriesClaimed() const;
    int repliesTaken() const;

private:
    mutable std::mutex m_Mutex;  // guards every step: the flag's changes and the counts
    std::atomic<bool> m_GettingDevVersion{false};  // written under m_Mutex
    int m_GetVersionCount = 0;
    int m_VersionReplyCount = 0;
    int64_t m_LastQueryTime = 0;
};

}  // namespace kelo
