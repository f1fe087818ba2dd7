// The lock of a named region: a process-shared, robust pthread mutex at byte
// 8 of the companion file NAME_mutex. A holder that died is recovered with
// pthread_mutex_consistent.
#include "platform/named_lock.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <pthread.h>
#include <time.h>
#include <utility>

#include "base/logging.h"
#include "platform/posix/region_files.h"

namespace kelo::platform {
namespace {

static_assert(kMutexObjectOffset % alignof(pthread_mutex_t) == 0);
static_assert(kMutexObjectOffset + sizeof(pthread_mutex_t) <= kMutexFileSize);

bool initialiseRobustMutex(void* base) {
    auto* mutex = reinterpret_cast<pthread_mutex_t*>(static_cast<uint8_t*>(base) + kMutexObjectOffset);
    pthread_mutexattr_t attributes;
    if (pthread_mutexattr_init(&attributes) != 0) return false;
    bool ok = pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED) == 0 &&
              pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST) == 0 &&
              pthread_mutex_init(mutex, &attributes) == 0;
    pthread_mutexattr_destroy(&attributes);
    return ok;
}

// The deadline is on the steady clock, which no clock step can stretch.
// ThreadSanitizer (clang 14) sees pthread_mutex_timedlock but not
// pthread_mutex_clocklock, and would report what a clocklock guards as races:
// under it the deadline is on the system clock instead.
#if defined(__SANITIZE_THREAD__)
#define KELO_REGION_LOCK_ON_SYSTEM_CLOCK 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KELO_REGION_LOCK_ON_SYSTEM_CLOCK 1
#endif
#endif

int lockBefore(pthread_mutex_t* mutex, int64_t timeoutMs) {
#ifdef KELO_REGION_LOCK_ON_SYSTEM_CLOCK
    constexpr clockid_t kDeadlineClock = CLOCK_REALTIME;
#else
    constexpr clockid_t kDeadlineClock = CLOCK_MONOTONIC;
#endif
    timespec deadline{};
    ::clock_gettime(kDeadlineClock, &deadline);
    const int64_t ns = int64_t(deadline.tv_nsec) + timeoutMs % 1000 * 1000000;
    deadline.tv_sec += time_t(timeoutMs / 1000 + ns / 1000000000);
    deadline.tv_nsec = long(ns % 1000000000);
#ifdef KELO_REGION_LOCK_ON_SYSTEM_CLOCK
    return pthread_mutex_timedlock(mutex, &deadline);
#else
    return pthread_mutex_clocklock(mutex, kDeadlineClock, &deadline);
#endif
}

// 0 or EOWNERDEAD once held; otherwise not held (ETIMEDOUT: another holder
// kept it). A negative time-out waits without bound.
int lockMutex(pthread_mutex_t* mutex, int64_t timeoutMs) {
    if (timeoutMs < 0) return pthread_mutex_lock(mutex);
    // Nearly always free: taken without reading a clock.
    const int rc = pthread_mutex_trylock(mutex);
    return rc == EBUSY ? lockBefore(mutex, timeoutMs) : rc;
}

class RobustMutexLock final : public INamedLock {
public:
    RobustMutexLock(std::string name, std::unique_ptr<MappedFile> file)
        : m_Name(std::move(name)),
          m_File(std::move(file)),
          m_Mutex(reinterpret_cast<pthread_mutex_t*>(m_File->bytes() + kMutexObjectOffset)) {}

    bool checkIntact() override {
        const bool whole = m_File->whole();
        m_Intact.store(whole, std::memory_order_relaxed);
        if (!whole && !m_ShortReported.exchange(true))
            KLOG_ERROR("named region {}: its mutex file was cut short by another process; accesses are skipped",
                       m_Name);
        return whole;
    }

    RegionLock acquire(int64_t timeoutMs) override {
        if (!m_Intact.load(std::memory_order_relaxed)) return RegionLock::Unavailable;
        int rc = lockMutex(m_Mutex, timeoutMs);
        if (rc == ETIMEDOUT) return RegionLock::Busy;
        if (rc == EOWNERDEAD) {
            // The holder died inside the region; what it left there is the
            // best there is, and the next writer overwrites it anyway.
            m_HolderDied = true;
            rc = pthread_mutex_consistent(m_Mutex);
        }
        if (rc != 0) {
            KLOG_ERROR("named region {}: mutex unusable: {}", m_Name, std::strerror(rc));
            return RegionLock::Unavailable;
        }
        return RegionLock::Held;
    }

    void release() override {
        // Taken while the mutex is held, logged once it is released: a log
        // line is a file write, and other processes wait for this mutex.
        const bool holderDied = std::exchange(m_HolderDied, false);
        pthread_mutex_unlock(m_Mutex);
        if (holderDied) KLOG_WARN("named region {}: a process died holding its mutex; recovered", m_Name);
    }

private:
    const std::string m_Name;
    const std::unique_ptr<MappedFile> m_File;
    pthread_mutex_t* const m_Mutex;
    // Written while holding the mutex; reported once it is released.
    bool m_HolderDied = false;
    // The file was long enough at the last check.
    std::atomic<bool> m_Intact{true};
    // A failure that repeats at every access is logged when it starts.
    std::atomic<bool> m_ShortReported{false};
};
}  // namespace

std::unique_ptr<INamedLock> openNamedLock(const std::string& name, const std::string& place) {
    auto file = attachCompanion(place + kMutexSuffix, kMutexFileSize, kMutexReadyMarker, initialiseRobustMutex);
    if (!file) return nullptr;
    return std::make_unique<RobustMutexLock>(name, std::move(file));
}

}  // namespace kelo::platform
