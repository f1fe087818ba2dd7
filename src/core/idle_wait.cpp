#include "core/idle_wait.h"

#include <chrono>

namespace kelo {

void IdleWait::sleepFor(int64_t ms) {
    std::unique_lock<std::mutex> lock(m_Mutex);
    if (m_Clock.passesByItself()) {
        m_Woken.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_bWoken; });
    } else if (!m_bWoken) {
        // A clock that moves only when slept on: its own sleep, as every
        // other pause on it.
        lock.unlock();
        m_Clock.sleepFor(ms);
        lock.lock();
    }
    m_bWoken = false;
}

void IdleWait::wake() {
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bWoken = true;
    }
    m_Woken.notify_all();
}

}  // namespace kelo
