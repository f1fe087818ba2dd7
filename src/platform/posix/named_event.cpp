// The event of a named region: a u32 pulse sequence at byte 4 of the
// companion file NAME_event, woken and waited on as a shared futex.
#include "platform/named_event.h"

#include <atomic>
#include <climits>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/posix/region_files.h"

namespace kelo::platform {
namespace {

static_assert(kEventSequenceOffset % alignof(uint32_t) == 0);
static_assert(kEventSequenceOffset + sizeof(uint32_t) <= kEventFileSize);

long futex(uint32_t* word, int op, uint32_t value, const timespec* timeout) {
    // Not FUTEX_PRIVATE_FLAG: waiters and wakers are in different processes.
    return ::syscall(SYS_futex, word, op, value, timeout, nullptr, 0);
}

bool initialiseEvent(void* base) {
    wordAt(base, kEventSequenceOffset).store(0, std::memory_order_relaxed);
    return true;
}

class FutexEvent final : public INamedEvent {
public:
    explicit FutexEvent(std::unique_ptr<MappedFile> file)
        : m_File(std::move(file)), m_Sequence(reinterpret_cast<uint32_t*>(m_File->bytes() + kEventSequenceOffset)) {}

    bool checkIntact() override {
        const bool whole = m_File->whole();
        m_Intact.store(whole, std::memory_order_relaxed);
        return whole;
    }

    void pulse() override {
        if (!m_Intact.load(std::memory_order_relaxed)) return;
        std::atomic_ref<uint32_t>(*m_Sequence).fetch_add(1, std::memory_order_seq_cst);
        futex(m_Sequence, FUTEX_WAKE, INT_MAX, nullptr);
    }

    uint32_t sequence() const override {
        return m_File->whole() ? std::atomic_ref<uint32_t>(*m_Sequence).load(std::memory_order_seq_cst) : 0;
    }

    bool waitForPulseAfter(uint32_t seen, int64_t timeoutMs) override {
        if (!m_File->whole()) return false;
        const IClock& clock = SystemClock::instance();
        const int64_t deadlineNs = clock.steadyNs() + timeoutMs * 1000000;
        while (true) {
            if (sequence() != seen) return true;
            int64_t remainingNs = deadlineNs - clock.steadyNs();
            if (remainingNs <= 0) return false;
            timespec relative{time_t(remainingNs / 1000000000), long(remainingNs % 1000000000)};
            // EAGAIN (already changed), EINTR and ETIMEDOUT all go round the loop.
            futex(m_Sequence, FUTEX_WAIT, seen, &relative);
        }
    }

private:
    const std::unique_ptr<MappedFile> m_File;
    uint32_t* const m_Sequence;
    // The file was long enough at the last check.
    std::atomic<bool> m_Intact{true};
};
}  // namespace

std::unique_ptr<INamedEvent> openNamedEvent(const std::string& /*name*/, const std::string& place) {
    auto file = attachCompanion(place + kEventSuffix, kEventFileSize, kEventReadyMarker, initialiseEvent);
    if (!file) return nullptr;
    return std::make_unique<FutexEvent>(std::move(file));
}

}  // namespace kelo::platform
