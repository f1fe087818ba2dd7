/*
 * Tracks one query process by a running flag, a count of claimed queries, a count of replies and
 * the time of the last query. A start clears the counts, a claim adds a query, and unequal counts
 * mean that a reply is still awaited; finish or a refused claim ends the process.
 */
#include "core/version_query_state.h"

namespace kelo {

bool VersionQueryState::start() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_GettingDevVersion.load(std::memory_order_relaxed)) return false;
    m_GetVersionCount = 0;
    m_VersionReplyCount = 0;
    m_GettingDevVersion.store(true, std::memory_order_release);
    return true;
}

VersionQueryState::Claim VersionQueryState::claim(bool haveProduct, int64_t nowTicks) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    Claim c;
    c.wasRunning = m_GettingDevVersion.load(std::memory_order_relaxed);
    if (c.wasRunning && haveProduct) {
        const int n = m_GetVersionCount++;
        if (n < kMaxQueries) {
            m_LastQueryTime = nowTicks;
            c.granted = true;
            c.number = n;
            return c;
        }
    }
    // Copied before the reset so that the caller's warning shows the count that led to the
    // refusal.
    c.count = m_GetVersionCount;
    m_GettingDevVersion.store(false, std::memory_order_release);
    m_GetVersionCount = 0;
    m_VersionReplyCount = 0;
    return c;
}

void VersionQueryState::stamp(int64_t nowTicks) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_LastQueryTime = nowTicks;
}

void VersionQueryState::replyTaken() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    ++m_VersionReplyCount;
}

void VersionQueryState::finish() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_GettingDevVersion.store(false, std::memory_order_release);
}

bool VersionQueryState::takeOverdue(int64_t nowTicks) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (!m_GettingDevVersion.load(std::memory_order_relaxed)) return false;
    if (m_VersionReplyCount == m_GetVersionCount) return false;
    if (nowTicks - m_LastQueryTime < kReplyTimeoutTicks) return false;
    // Levels the counts so that the time-out fires once: with 3 queries and 2 replies they become
    // 3 and 3, until the next claim makes it 4 queries.
    m_VersionReplyCount = m_GetVersionCount;
    return true;
}

int VersionQueryState::queriesClaimed() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_GetVersionCount;
}

int VersionQueryState::repliesTaken() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_VersionReplyCount;
}

}  // namespace kelo
