#include "platform/debug_output.h"
#include "base/process_lifetime.h"

#include <atomic>
#include "platform/clock.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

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
bool debuggerAttachedCached();
}  // namespace

bool debuggerAttached() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("TracerPid:", 0) == 0) {
            return std::strtol(line.c_str() + 10, nullptr, 10) != 0;
        }
    }
    return false;
}

namespace {
// Some texts are written per frame; reading /proc that often would cost more
// than the frame itself, and a debugger attaching is noticed within a second.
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
    if (debuggerAttachedCached()) {
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fputc('\n', stderr);
    }
}

void setDebugOutputCapture(std::function<void(std::string_view)> capture) {
    CaptureSlot& s = slot();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.capture = std::move(capture);
}

}  // namespace kelo::platform
