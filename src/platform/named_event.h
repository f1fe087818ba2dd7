#pragma once
// A named event that the processes of one user share: a pulse wakes
// everybody waiting at that moment, and nothing stays signalled. One of the
// three parts of a named region (named_region.h).
#include <cstdint>
#include <memory>
#include <string>

namespace kelo::platform {

class INamedEvent {
public:
    virtual ~INamedEvent() = default;
    // Goes by the last checkIntact(); does nothing when that found it broken.
    virtual void pulse() = 0;
    // Checks again that what holds the pulse sequence is intact (another
    // process may have cut its file short). Intact when opened. A waiter
    // checks at every call of its own.
    virtual bool checkIntact() = 0;
    // Counts the pulses (wrapping). A waiter that reads it before doing its
    // own work misses no pulse that comes in between.
    virtual uint32_t sequence() const = 0;
    // Waits until the sequence differs from seen (a pulse after it was read)
    // or the time-out passes. True when a pulse came.
    virtual bool waitForPulseAfter(uint32_t seen, int64_t timeoutMs) = 0;
};

// The event of region name, created when missing, at the place
// namedRegionPlace gave for it. Null (logged) when it cannot be had.
std::unique_ptr<INamedEvent> openNamedEvent(const std::string& name, const std::string& place);

}  // namespace kelo::platform
