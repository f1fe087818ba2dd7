/*
 * Runs callers' work on a shared region under its lock, and spaces command senders through a
 * timestamp kept there. A pulse goes first to the DeferredPulses open on the calling thread,
 * reached through a thread-local pointer, and straight to the region when none takes it.
 */
#include "platform/memory_shared.h"

namespace kelo {
namespace {
uint64_t readU64(const uint8_t* p) {
    uint64_t value = 0;
    // Lowest byte first, as writeU64 stores it: bytes 02 01 followed by zeros read as 0x0102.
    for (int i = 7; i >= 0; --i) value = (value << 8) | p[i];
    return value;
}
void writeU64(uint8_t* p, uint64_t value) {
    for (int i = 0; i < 8; ++i) p[i] = uint8_t(value >> (8 * i));
}
}  // namespace

// withLocked calls shared_from_this, which throws unless a shared pointer owns the object.
std::shared_ptr<MemoryShared> MemoryShared::create(const std::string& name, const platform::IClock& clock) {
    return std::make_shared<MemoryShared>(PrivateTag{}, name, clock);
}

MemoryShared::MemoryShared(PrivateTag, const std::string& name, const platform::IClock& clock)
    : m_Clock(clock), m_Region(name) {}

MemoryShared::~MemoryShared() { DeferredPulses::release(*this); }

bool MemoryShared::withLocked(const Access& access) {
    // Held alive while a caller works in the region, whoever drops it meanwhile.
    std::shared_ptr<MemoryShared> self = shared_from_this();
    if (!m_Region.lock()) return false;
    runHolding(access);
    return true;
}

void MemoryShared::pulse() {
    if (!DeferredPulses::hold(*this)) pulseNow();
}

bool MemoryShared::waitForPulse(int64_t timeoutMs) {
    // The sequence is read here, so a pulse made before the call does not end the wait.
    return m_Region.waitForPulseAfter(m_Region.pulseSequence(), timeoutMs);
}

// ---- deferred pulses ----

namespace {
// The scope open on this thread, or null.
thread_local DeferredPulses* t_OpenPulses = nullptr;
}  // namespace

DeferredPulses::DeferredPulses() noexcept {
    if (t_OpenPulses) return;
    t_OpenPulses = this;
    m_Open = true;
}

bool DeferredPulses::hold(MemoryShared& region) noexcept {
    DeferredPulses* open = t_OpenPulses;
    if (!open || open->m_Count == kHeldPulses) return false;
    open->m_Held[open->m_Count++] = &region;
    return true;
}

// Compacts in place: with A, B, A held, releasing A pulses it twice and leaves B in slot 0.
void DeferredPulses::release(MemoryShared& region) noexcept {
    DeferredPulses* open = t_OpenPulses;
    if (!open) return;
    size_t kept = 0;
    for (size_t i = 0; i < open->m_Count; ++i) {
        if (open->m_Held[i] == &region)
            region.pulseNow();
        else
            open->m_Held[kept++] = open->m_Held[i];
    }
    open->m_Count = kept;
}

void DeferredPulses::close() noexcept {
    t_OpenPulses = nullptr;
    m_Open = false;
}

void MemoryShared::PassCommandGate() {
    // Taken before the lock, so time spent queueing for it counts towards the spacing.
    const uint64_t entry = uint64_t(m_Clock.ticks() / platform::kTicksPerMs);
    withLocked([&](uint8_t* region, size_t) {
        const uint64_t last = readU64(region + kCommandGateTimeOffset);
        // A previous entry in the future (clock set back, or foreign bytes)
        // never holds everybody up for longer than one spacing.
        int64_t waitMs = 0;
        if (last > entry) {
            waitMs = kCommandGateSpacingMs;
        } else if (entry - last < uint64_t(kCommandGateSpacingMs)) {
            // With last 1000 and entry 1010, the wait is 60 - 10 = 50 ms.
            waitMs = kCommandGateSpacingMs - int64_t(entry - last);
        }
        // Sleeps with the lock held, so later callers queue behind this one.
        if (waitMs > 0) m_Clock.sleepFor(waitMs);
        writeU64(region + kCommandGateTimeOffset, entry);
    });
}

}  // namespace kelo
