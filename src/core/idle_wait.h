#pragma once
// A pause of a thread that has nothing to do, which another thread can end
// early: the work loop's wait in USB mode, cut short by a mode switch or a
// close. A wake that comes while no pause is under way ends the next one at
// once, so a wake can never fall between a check and the wait.
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/clock.h"

namespace kelo {

class IdleWait {
public:
    explicit IdleWait(const platform::IClock& clock) : m_Clock(clock) {}

    // Waits ms milliseconds of the clock's time, or until woken.
    void sleepFor(int64_t ms);
    void wake();

private:
    const platform::IClock& m_Clock;
    std::mutex m_Mutex;
    std::condition_variable m_Woken;
    bool m_bWoken = false;
};

}  // namespace kelo
