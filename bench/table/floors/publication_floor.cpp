/*
 * Publishes a fixed-size record in two ways: through a mapped file guarded by a mutex that other
 * processes can share, and as a message on a ZeroMQ socket. The constructor leaves a null member
 * for whatever fails, and open turns that into a null pointer; publish doesn't check, so it needs
 * an object for which ok() holds. The data is written first, then the sequence goes up, then
 * waiters are woken.
 */
#include "floors/publication_floor.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <zmq.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

namespace kelo::bench::floor {
namespace {
constexpr size_t kDataBytes = 4096;
constexpr size_t kMutexBytes = 64;
constexpr size_t kMutexOffset = 8;
constexpr size_t kEventBytes = 8;
constexpr size_t kSequenceOffset = 4;
constexpr long kWaitNs = 5'000'000;  // the frame path's bound for another holder

// Truncating to nothing and growing again fills the file with zeros, so the sequence starts at 0.
// The mapping outlives the closed descriptor.
uint8_t* mapFile(const std::string& path, size_t bytes) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    void* at = MAP_FAILED;
    if (::ftruncate(fd, off_t(bytes)) == 0) at = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    return at == MAP_FAILED ? nullptr : static_cast<uint8_t*>(at);
}
}  // namespace

PublicationFloor::PublicationFloor(const std::string& folder, const std::string& name, void* zmqContext, int pubPort)
    : m_Port(pubPort) {
    const std::string base = folder + "/" + name;
    m_Data = mapFile(base, kDataBytes);
    m_MutexFile = mapFile(base + "_mutex", kMutexBytes);
    m_EventFile = mapFile(base + "_event", kEventBytes);
    if (m_MutexFile) {
        m_Mutex = reinterpret_cast<pthread_mutex_t*>(m_MutexFile + kMutexOffset);
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
        // Robust, so that a holder's death is reported to the next locker instead of blocking it
        // for good.
        pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
        pthread_mutex_init(m_Mutex, &attributes);
        pthread_mutexattr_destroy(&attributes);
    }
    if (m_EventFile) m_Sequence = reinterpret_cast<uint32_t*>(m_EventFile + kSequenceOffset);
    m_Pub = zmq_socket(zmqContext, ZMQ_PUB);
    // No linger: unsent messages must not hold up the end of the context.
    const int linger = 0;
    const std::string endpoint = "tcp://127.0.0.1:" + std::to_string(pubPort);
    if (m_Pub &&
        (zmq_setsockopt(m_Pub, ZMQ_LINGER, &linger, sizeof linger) != 0 || zmq_bind(m_Pub, endpoint.c_str()) != 0)) {
        zmq_close(m_Pub);
        m_Pub = nullptr;
    }
}

std::unique_ptr<PublicationFloor> PublicationFloor::open(const std::string& folder, const std::string& name,
                                                         void* zmqContext, int pubPort) {
    auto floor = std::make_unique<PublicationFloor>(folder, name, zmqContext, pubPort);
    if (!floor->ok()) floor.reset();
    return floor;
}

// The context stays the caller's and has to outlive this object. The mutex lies inside its
// mapping, so it is destroyed before the unmap. The files stay in the folder.
PublicationFloor::~PublicationFloor() {
    if (m_Pub) zmq_close(m_Pub);
    if (m_Mutex) pthread_mutex_destroy(m_Mutex);
    if (m_Data) ::munmap(m_Data, kDataBytes);
    if (m_MutexFile) ::munmap(m_MutexFile, kMutexBytes);
    if (m_EventFile) ::munmap(m_EventFile, kEventBytes);
}

void PublicationFloor::publish(const uint8_t* record) {
    int locked = pthread_mutex_trylock(m_Mutex);
    if (locked == EBUSY) {
        timespec deadline{};
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_nsec += kWaitNs;
        // The timed lock takes an absolute time with tv_nsec below one second: 998,000,000 +
        // 5,000,000 becomes 3,000,000 in the next second.
        if (deadline.tv_nsec >= 1'000'000'000) {
            deadline.tv_nsec -= 1'000'000'000;
            ++deadline.tv_sec;
        }
        locked = pthread_mutex_timedlock(m_Mutex, &deadline);
    }
    // The lock is held here, but the mutex has to be marked consistent before the unlock or it
    // becomes unusable. The copy below then replaces whatever the dead holder left.
    if (locked == EOWNERDEAD) locked = pthread_mutex_consistent(m_Mutex);
    if (locked == 0) {
        std::memcpy(m_Data, record, kRecordBytes);
        pthread_mutex_unlock(m_Mutex);
    }
    // Pulse and message go out whether or not the lock was had. Raising the sequence before the
    // wake means a waiter about to sleep on the old value returns at once.
    __atomic_add_fetch(m_Sequence, 1u, __ATOMIC_RELEASE);
    ::syscall(SYS_futex, m_Sequence, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
    zmq_send(m_Pub, record, kRecordBytes, ZMQ_DONTWAIT);
}

}  // namespace kelo::bench::floor
