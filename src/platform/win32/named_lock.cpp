// The lock of a named region: the named mutex NAME_mutex. A holder that died
// leaves it abandoned; the next wait takes it all the same.
#include "platform/named_lock.h"

#include <algorithm>
#include <utility>

#include "base/logging.h"
#include "platform/win32/region_objects.h"
#include "platform/win32/wide_path.h"

namespace kelo::platform {
namespace {
class NamedMutexLock final : public INamedLock {
public:
    NamedMutexLock(std::string name, KernelHandle mutex) : m_Name(std::move(name)), m_Mutex(std::move(mutex)) {}

    // A kernel object cannot be cut short.
    bool checkIntact() override { return true; }

    RegionLock acquire(int64_t timeoutMs) override {
        const DWORD wait = timeoutMs < 0 ? INFINITE : DWORD(std::min<int64_t>(timeoutMs, INFINITE - 1));
        switch (::WaitForSingleObject(m_Mutex.get(), wait)) {
            case WAIT_OBJECT_0: return RegionLock::Held;
            case WAIT_ABANDONED:
                // The holder died inside the region; what it left there is
                // the best there is, and the next writer overwrites it anyway.
                m_HolderDied = true;
                return RegionLock::Held;
            case WAIT_TIMEOUT: return RegionLock::Busy;
            default:
                KLOG_ERROR("named region {}: mutex unusable: {}", m_Name, systemErrorText(::GetLastError()));
                return RegionLock::Unavailable;
        }
    }

    void release() override {
        // Taken while the mutex is held, logged once it is released: a log
        // line is a file write, and other processes wait for this mutex.
        const bool holderDied = std::exchange(m_HolderDied, false);
        ::ReleaseMutex(m_Mutex.get());
        if (holderDied) KLOG_WARN("named region {}: a process died holding its mutex; recovered", m_Name);
    }

private:
    const std::string m_Name;
    const KernelHandle m_Mutex;
    // Written while holding the mutex; reported once it is released.
    bool m_HolderDied = false;
};
}  // namespace

std::unique_ptr<INamedLock> openNamedLock(const std::string& name, const std::string& place) {
    const std::string objectName = place + kMutexSuffix;
    KernelHandle mutex(::CreateMutexW(nullptr, FALSE, widePath(objectName).c_str()));
    if (!mutex) {
        KLOG_ERROR("named mutex {} cannot be created: {}", objectName, systemErrorText(::GetLastError()));
        return nullptr;
    }
    return std::make_unique<NamedMutexLock>(name, std::move(mutex));
}

}  // namespace kelo::platform
