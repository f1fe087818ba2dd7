#pragma once
// A named lock that the processes of one user share, one that a process
// dying while it holds it never keeps from the others: one of the three
// parts of a named region (named_region.h).
#include <cstdint>
#include <memory>
#include <string>

namespace kelo::platform {

// What an attempt to take a region's lock within a time came to.
enum class RegionLock {
    Held,         // taken: unlock() it
    Busy,         // another holder kept it past the time-out; nothing held
    Unavailable,  // the lock cannot be taken at all (logged)
};

class INamedLock {
public:
    // acquire's time-out that waits without bound.
    static constexpr int64_t kNoTimeout = -1;

    virtual ~INamedLock() = default;
    // Takes the lock, waiting at most timeoutMs for another holder to let go
    // (kNoTimeout: without bound). A holder that died holding it counts as
    // gone; release() logs that it was recovered.
    // acquire() goes by the last of these checks.
    virtual RegionLock acquire(int64_t timeoutMs) = 0;
    virtual void release() = 0;
    // Checks again that what holds the lock is intact (another process may
    // have cut its file short); logs when it stops being so. Intact when
    // opened.
    virtual bool checkIntact() = 0;
};

// The lock of region name, created when missing, at the place
// namedRegionPlace gave for it. Null (logged) when it cannot be had.
std::unique_ptr<INamedLock> openNamedLock(const std::string& name, const std::string& place);

}  // namespace kelo::platform
