#include "platform/debug_output.h"
#include "base/process_lifetime.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "platform/clock.h"

namespace kelo::platform {
namespace {
struct CaptureSlot {
    std::mutex mutex;
    std::function<void(std::string_view)> capture;
};
// Leaked on purpose: library threads may still write while the process exits.
CaptureSlot& slot() {
    return processLifetime<CaptureSlot>([] { return new CaptureSlot(); });
}

// Some texts are written per frame; asking the system that often would cost
// more than the frame itself, and a debugger attaching is noticed within a
// second.
bool debuggerAttachedCached() {
    static std::atomic<int64_t> checkedAtMs{-1000000};
    static std::atomic<bool> attached{false};
    int64_t now = SystemClock::instance().steadyMs();
    if (now - checkedAtMs.load(std::memory_order_relaxed) >= 1000) {
        checkedAtMs.store(now, std::memory_order_relaxed);
        attached.store(debuggerAttached(), std::memory_order_relaxed);
    }
    return attached.load(std::memory_order_relaxed);
}
}  // namespace

void debugOutput(std::string_view text) {
    {
        CaptureSlot& s = slot();
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.capture) s.capture(text);
    }
    if (debuggerAttachedCached()) writeToDebugger(text);
}

void setDebugOutputCapture(std::function<void(std::string_view)> capture) {
    CaptureSlot& s = slot();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.capture = std::move(capture);
}

}  // namespace kelo::platform
