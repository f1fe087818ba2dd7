#include "platform/named_region.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/file.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "base/logging.h"
#include "platform/clock.h"

namespace kelo::platform {
namespace {

static_assert(kMutexObjectOffset % alignof(pthread_mutex_t) == 0);
static_assert(kMutexObjectOffset + sizeof(pthread_mutex_t) <= kMutexFileSize);
static_assert(kEventSequenceOffset % alignof(uint32_t) == 0);
static_assert(kEventSequenceOffset + sizeof(uint32_t) <= kEventFileSize);

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;
constexpr int64_t kInitPollMs = 1;
// Group or others writing into the folder could plant or replace files.
constexpr mode_t kForeignWriteBits = S_IWGRP | S_IWOTH;

std::atomic_ref<uint32_t> wordAt(void* base, size_t offset) {
    return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(base) + offset));
}

int openNoFollow(const std::string& path, int flags, mode_t mode = 0) {
    return ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

// Files in the folder are only trusted when they are plain files of this user.
bool isOwnedRegularFile(int fd, const std::string& path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        KLOG_ERROR("named region file {} cannot be examined: {}", path, std::strerror(errno));
        return false;
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        KLOG_ERROR("named region file {} refused: not a regular file of this user", path);
        return false;
    }
    return true;
}

void* mapShared(int fd, size_t length, const std::string& path) {
    void* address = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED) {
        KLOG_ERROR("named region file {} cannot be mapped: {}", path, std::strerror(errno));
        return nullptr;
    }
    return address;
}

// A companion file is built and marked under a private name, then linked
// into place: a file under the real name is therefore always initialised,
// even when its creator died halfway. link() fails when the name exists, so
// exactly one creator wins, as with O_EXCL.
void* createCompanion(const std::string& path, size_t fileSize, uint32_t marker,
                      const std::function<bool(void*)>& initialise, bool* lostRace, FileDescriptor* keep) {
    static std::atomic<unsigned> sequence{0};
    const std::string temporary =
        path + ".init-" + std::to_string(::getpid()) + "-" + std::to_string(sequence.fetch_add(1));
    FileDescriptor fd(openNoFollow(temporary, O_RDWR | O_CREAT | O_EXCL, kFileMode));
    if (!fd) {
        KLOG_ERROR("named region file {} cannot be created: {}", temporary, std::strerror(errno));
        return nullptr;
    }
    void* base = nullptr;
    if (::ftruncate(fd.get(), off_t(fileSize)) == 0) base = mapShared(fd.get(), fileSize, temporary);
    bool ready = base && initialise(base);
    if (ready) {
        wordAt(base, 0).store(marker, std::memory_order_release);
        if (::link(temporary.c_str(), path.c_str()) != 0) {
            ready = false;
            *lostRace = errno == EEXIST;
            if (!*lostRace) KLOG_ERROR("named region file {} cannot be linked: {}", path, std::strerror(errno));
        }
    } else {
        KLOG_ERROR("named region file {} cannot be initialised", path);
    }
    ::unlink(temporary.c_str());
    if (!ready && base) {
        ::munmap(base, fileSize);
        base = nullptr;
    }
    // Linked under the real name: the same file.
    if (base) *keep = std::move(fd);
    return base;
}

bool longEnough(int fd, size_t size) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && st.st_size >= off_t(size);
}

bool marked(void* base, uint32_t marker) { return wordAt(base, 0).load(std::memory_order_acquire) == marker; }

// Waits (bounded) until the file is long enough and marked; the mapping,
// when the file got long enough, is left in *base either way.
bool waitForMarker(int fd, const std::string& path, size_t fileSize, uint32_t marker, void** base) {
    const IClock& clock = SystemClock::instance();
    const int64_t deadline = clock.steadyMs() + kCompanionGraceMs;
    while (true) {
        if (!*base && longEnough(fd, fileSize)) *base = mapShared(fd, fileSize, path);
        if (*base && marked(*base, marker)) return true;
        if (clock.steadyMs() >= deadline) return false;
        sleepMs(kInitPollMs);
    }
}

enum class Recovery { Marked, Replaced, Failed };

// A file that stayed unmarked past the grace time: its creator died or gave
// up halfway, and nobody can have used it. It is initialised again in place,
// under an exclusive flock on the file, so that of several processes
// recovering it at once one does it and the others find it marked. A file
// that is no longer the one under the name was replaced meanwhile.
Recovery recoverCompanion(int fd, const std::string& path, size_t fileSize, uint32_t marker,
                          const std::function<bool(void*)>& initialise, void** base) {
    const IClock& clock = SystemClock::instance();
    const int64_t deadline = clock.steadyMs() + kCompanionGraceMs;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || clock.steadyMs() >= deadline) {
            KLOG_ERROR("named region file {} cannot be recovered: another process holds it", path);
            return Recovery::Failed;
        }
        sleepMs(kInitPollMs);
    }
    Recovery result = Recovery::Failed;
    // A short file lost what it held, even when its marker survived.
    const bool wasShort = !longEnough(fd, fileSize);
    if (!isOpenAs(fd, path)) {
        result = Recovery::Replaced;
    } else if (wasShort && ::ftruncate(fd, off_t(fileSize)) != 0) {
        KLOG_ERROR("named region file {} cannot be extended: {}", path, std::strerror(errno));
    } else if (!*base && !(*base = mapShared(fd, fileSize, path))) {
        // logged by mapShared
    } else if (!wasShort && marked(*base, marker)) {
        result = Recovery::Marked;  // another process recovered it first
    } else if (initialise(*base)) {
        wordAt(*base, 0).store(marker, std::memory_order_release);
        KLOG_WARN("named region file {} was left unmarked by its creator; initialised again", path);
        result = Recovery::Marked;
    } else {
        KLOG_ERROR("named region file {} cannot be initialised", path);
    }
    ::flock(fd, LOCK_UN);
    return result;
}

// Maps a companion file, creating it when missing; a file made by another
// process is used once it is long enough and marked, and recovered when it
// stays unmarked. The descriptor is handed back in *keep.
void* attachCompanion(const std::string& path, size_t fileSize, uint32_t marker,
                      const std::function<bool(void*)>& initialise, FileDescriptor* keep) {
    // A name that is replaced while it is recovered is attached again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        FileDescriptor fd(openNoFollow(path, O_RDWR));
        if (!fd) {
            if (errno != ENOENT) {
                KLOG_ERROR("named region file {} cannot be opened: {}", path, std::strerror(errno));
                return nullptr;
            }
            bool lostRace = false;
            if (void* created = createCompanion(path, fileSize, marker, initialise, &lostRace, keep)) return created;
            if (!lostRace) return nullptr;
            continue;
        }
        if (!isOwnedRegularFile(fd.get(), path)) return nullptr;
        void* base = nullptr;
        bool ready = waitForMarker(fd.get(), path, fileSize, marker, &base);
        if (!ready) {
            const Recovery recovery = recoverCompanion(fd.get(), path, fileSize, marker, initialise, &base);
            ready = recovery == Recovery::Marked;
            if (recovery == Recovery::Replaced) {
                if (base) ::munmap(base, fileSize);
                continue;
            }
        }
        if (!ready) {
            if (base) ::munmap(base, fileSize);
            return nullptr;
        }
        *keep = std::move(fd);
        return base;
    }
    KLOG_ERROR("named region file {} keeps being replaced", path);
    return nullptr;
}

// Grows a data file that is shorter than a region; 0 or the error number.
// Only ever grown: another process may have made it larger on purpose, and
// posix_fallocate never shrinks a file, even when that happens meanwhile.
int extendToRegionSize(int fd) {
    return longEnough(fd, kNamedRegionSize) ? 0 : ::posix_fallocate(fd, 0, off_t(kNamedRegionSize));
}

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

long futex(uint32_t* word, int op, uint32_t value, const timespec* timeout) {
    // Not FUTEX_PRIVATE_FLAG: waiters and wakers are in different processes.
    return ::syscall(SYS_futex, word, op, value, timeout, nullptr, 0);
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

}  // namespace

std::string namedRegionFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string folder = runtime && *runtime
                             ? std::string(runtime) + "/" + kNamedRegionFolderName
                             : "/tmp/" + std::string(kNamedRegionFolderName) + "-" + std::to_string(::geteuid());
    if (::mkdir(folder.c_str(), kFolderMode) != 0 && errno != EEXIST) {
        KLOG_ERROR("named region folder {} cannot be created: {}", folder, std::strerror(errno));
        return {};
    }
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        KLOG_ERROR("named region folder {} cannot be examined: {}", folder, std::strerror(errno));
        return {};
    }
    if (!S_ISDIR(st.st_mode)) {
        KLOG_ERROR("named region folder {} refused: not a directory (a link is never followed)", folder);
        return {};
    }
    if (st.st_uid != ::geteuid()) {
        KLOG_ERROR("named region folder {} refused: it belongs to user {}, not to this user {}", folder,
                   st.st_uid, ::geteuid());
        return {};
    }
    if (st.st_mode & kForeignWriteBits) {
        KLOG_ERROR("named region folder {} refused: group or others may write to it (mode {:04o}, 0700 expected)",
                   folder, st.st_mode & 07777);
        return {};
    }
    return folder;
}

bool isValidRegionName(std::string_view name) {
    return !name.empty() && name.find('/') == std::string_view::npos && name.find("..") == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

NamedRegion::NamedRegion(const std::string& name) : m_Name(name) {
    if (!isValidRegionName(name)) {
        KLOG_ERROR("named region name {} refused: it must be a plain file name", name);
        return;
    }
    std::string folder = namedRegionFolder();
    if (folder.empty()) return;
    if (!openAll(folder)) KLOG_ERROR("named region {} is not available", name);
}

NamedRegion::~NamedRegion() {
    for (Mapping* mapping : {&m_DataMap, &m_MutexMap, &m_EventMap}) {
        if (mapping->address) ::munmap(mapping->address, mapping->length);
    }
}

bool NamedRegion::openAll(const std::string& folder) {
    const std::string base = folder + "/" + m_Name;
    return openData(base) && openMutex(base + kMutexSuffix) && openEvent(base + kEventSuffix);
}

bool NamedRegion::openData(const std::string& path) {
    FileDescriptor fd(openNoFollow(path, O_RDWR | O_CREAT, kFileMode));
    if (!fd) {
        KLOG_ERROR("named region file {} cannot be opened: {}", path, std::strerror(errno));
        return false;
    }
    if (!isOwnedRegularFile(fd.get(), path)) return false;
    if (const int error = extendToRegionSize(fd.get())) {
        KLOG_ERROR("named region file {} cannot be extended: {}", path, std::strerror(error));
        return false;
    }
    void* address = mapShared(fd.get(), kNamedRegionSize, path);
    if (!address) return false;
    m_DataMap = {address, kNamedRegionSize};
    m_Data = static_cast<uint8_t*>(address);
    m_DataFile = std::move(fd);
    return true;
}

bool NamedRegion::openMutex(const std::string& path) {
    void* base = attachCompanion(path, kMutexFileSize, kMutexReadyMarker, initialiseRobustMutex, &m_MutexFile);
    if (!base) return false;
    m_MutexMap = {base, kMutexFileSize};
    m_Mutex = static_cast<uint8_t*>(base) + kMutexObjectOffset;
    return true;
}

bool NamedRegion::openEvent(const std::string& path) {
    auto initialiseEvent = [](void* b) {
        wordAt(b, kEventSequenceOffset).store(0, std::memory_order_relaxed);
        return true;
    };
    void* base = attachCompanion(path, kEventFileSize, kEventReadyMarker, initialiseEvent, &m_EventFile);
    if (!base) return false;
    m_EventMap = {base, kEventFileSize};
    m_Sequence = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(base) + kEventSequenceOffset);
    return true;
}

bool NamedRegion::mapped() const { return m_Data && m_Mutex && m_Sequence; }

bool NamedRegion::dataFileWhole() {
    const bool wasShort = !longEnough(m_DataFile.get(), kNamedRegionSize);
    m_DataExtendError = wasShort ? extendToRegionSize(m_DataFile.get()) : 0;
    m_DataRegrown = wasShort && m_DataExtendError == 0;
    return m_DataExtendError == 0;
}

bool NamedRegion::eventFileWhole() const { return longEnough(m_EventFile.get(), kEventFileSize); }

bool NamedRegion::lock() { return take(-1) == RegionLock::Held; }

RegionLock NamedRegion::lockWithin(int64_t timeoutMs) { return take(std::max<int64_t>(timeoutMs, 0)); }

RegionLock NamedRegion::take(int64_t timeoutMs) {
    if (!mapped()) return RegionLock::Unavailable;
    // A mapping beyond the end of its file faults (SIGBUS) when touched.
    if (!longEnough(m_MutexFile.get(), kMutexFileSize)) {
        if (!m_ShortReported.exchange(true))
            KLOG_ERROR("named region {}: its mutex file was cut short by another process; accesses are skipped", m_Name);
        return RegionLock::Unavailable;
    }
    auto* mutex = static_cast<pthread_mutex_t*>(m_Mutex);
    int rc = lockMutex(mutex, timeoutMs);
    if (rc == ETIMEDOUT) return RegionLock::Busy;
    if (rc == EOWNERDEAD) {
        // The holder died inside the region; what it left there is the best
        // there is, and the next writer overwrites it anyway.
        m_HolderDied = true;
        rc = pthread_mutex_consistent(mutex);
    }
    if (rc != 0) {
        KLOG_ERROR("named region {}: mutex unusable: {}", m_Name, std::strerror(rc));
        return RegionLock::Unavailable;
    }
    if (dataFileWhole()) return RegionLock::Held;
    const int error = m_DataExtendError;
    unlock();
    if (!m_ShortReported.exchange(true))
        KLOG_ERROR("named region {}: its data file was cut short by another process and cannot be extended: {}; "
                   "accesses are skipped",
                   m_Name, std::strerror(error));
    return RegionLock::Unavailable;
}

void NamedRegion::unlock() {
    if (!m_Mutex) return;
    // Taken while the mutex is held, logged once it is released: a log line
    // is a file write, and other processes wait for this mutex.
    const bool holderDied = std::exchange(m_HolderDied, false);
    const bool regrown = std::exchange(m_DataRegrown, false);
    pthread_mutex_unlock(static_cast<pthread_mutex_t*>(m_Mutex));
    if (holderDied) KLOG_WARN("named region {}: a process died holding its mutex; recovered", m_Name);
    if (regrown) {
        m_ShortReported = false;
        KLOG_WARN("named region {}: its data file was cut short by another process; extended again", m_Name);
    }
}

void NamedRegion::pulse() {
    if (!m_Sequence || !eventFileWhole()) return;
    std::atomic_ref<uint32_t>(*m_Sequence).fetch_add(1, std::memory_order_seq_cst);
    futex(m_Sequence, FUTEX_WAKE, INT_MAX, nullptr);
}

uint32_t NamedRegion::pulseSequence() const {
    return m_Sequence && eventFileWhole() ? std::atomic_ref<uint32_t>(*m_Sequence).load(std::memory_order_seq_cst) : 0;
}

bool NamedRegion::waitForPulseAfter(uint32_t seen, int64_t timeoutMs) {
    if (!m_Sequence || !eventFileWhole()) return false;
    const IClock& clock = SystemClock::instance();
    const int64_t deadlineNs = clock.steadyNs() + timeoutMs * 1000000;
    while (true) {
        if (pulseSequence() != seen) return true;
        int64_t remainingNs = deadlineNs - clock.steadyNs();
        if (remainingNs <= 0) return false;
        timespec relative{time_t(remainingNs / 1000000000), long(remainingNs % 1000000000)};
        // EAGAIN (already changed), EINTR and ETIMEDOUT all go round the loop.
        futex(m_Sequence, FUTEX_WAIT, seen, &relative);
    }
}

}  // namespace kelo::platform
