// The event of a named region: the manual-reset event NAME_event, which a
// pulse releases every waiter of (PulseEvent, as peers that wait on the event
// itself expect), and a pulse count in the mapping NAME_pulses. The count
// makes a pulse that comes between reading it and waiting one that is seen:
// the event alone would lose it.
#include "platform/named_event.h"

#include <algorithm>
#include <atomic>

#include "base/logging.h"
#include "platform/clock.h"
#include "platform/win32/region_objects.h"
#include "platform/win32/wide_path.h"

namespace kelo::platform {
namespace {
// The count's mapping: one page, the u32 count at its start.
constexpr size_t kPulseCountSize = 4096;
// A pulse that comes between the count's check and the wait is missed by
// the event; the count is looked at again this often.
constexpr int64_t kCountCheckMs = 10;

class NamedPulseEvent final : public INamedEvent {
public:
    NamedPulseEvent(KernelHandle event, std::unique_ptr<SharedView> count)
        : m_Event(std::move(event)), m_Count(std::move(count)) {}

    void pulse() override {
        counter().fetch_add(1, std::memory_order_seq_cst);
        ::PulseEvent(m_Event.get());
    }

    // Kernel objects cannot be cut short.
    bool checkIntact() override { return true; }

    uint32_t sequence() const override { return counter().load(std::memory_order_seq_cst); }

    bool waitForPulseAfter(uint32_t seen, int64_t timeoutMs) override {
        const IClock& clock = SystemClock::instance();
        const int64_t deadline = clock.steadyMs() + std::max<int64_t>(timeoutMs, 0);
        while (true) {
            if (sequence() != seen) return true;
            const int64_t remaining = deadline - clock.steadyMs();
            if (remaining <= 0) return false;
            // A peer that pulses the event without counting wakes the wait.
            if (::WaitForSingleObject(m_Event.get(), DWORD(std::min(remaining, kCountCheckMs))) == WAIT_OBJECT_0)
                return true;
        }
    }

private:
    std::atomic_ref<uint32_t> counter() const { return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(m_Count->bytes())); }

    const KernelHandle m_Event;
    const std::unique_ptr<SharedView> m_Count;
};
}  // namespace

std::unique_ptr<INamedEvent> openNamedEvent(const std::string& /*name*/, const std::string& place) {
    const std::string objectName = place + kEventSuffix;
    KernelHandle event(::CreateEventW(nullptr, TRUE, FALSE, widePath(objectName).c_str()));
    if (!event) {
        KLOG_ERROR("named event {} cannot be created: {}", objectName, systemErrorText(::GetLastError()));
        return nullptr;
    }
    auto count = openSharedView(place + kPulseCountSuffix, kPulseCountSize);
    if (!count) return nullptr;
    return std::make_unique<NamedPulseEvent>(std::move(event), std::move(count));
}

}  // namespace kelo::platform
