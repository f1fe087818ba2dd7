#include "platform/debug_output.h"

#include <atomic>

#include "platform/named_region.h"

namespace kelo::platform {
namespace {
// Some texts are written per frame; asking the system that often would cost
// more than the frame itself, and a debugger attaching is noticed within a
// second. The coarse clock: a precise reading per frame would cost as much
// as the frame's own.
bool debuggerAttachedCached() {
    static std::atomic<int64_t> checkedAtMs{-1000000};
    static std::atomic<bool> attached{false};
    const int64_t now = coarseSteadyMs();
    if (now - checkedAtMs.load(std::memory_order_relaxed) >= 1000) {
        checkedAtMs.store(now, std::memory_order_relaxed);
        attached.store(debuggerAttached(), std::memory_order_relaxed);
    }
    return attached.load(std::memory_order_relaxed);
}
}  // namespace

void debugOutput(std::string_view text) {
    if (debuggerAttachedCached()) writeToDebugger(text);
}

}  // namespace kelo::platform
