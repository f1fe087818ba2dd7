#include "base/debugger_output.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "base/process_lifetime.h"

namespace kelo::log {
namespace {
struct DebuggerChannel {
    std::atomic<DebuggerWriter> writer{nullptr};
    // The seam is empty outside tests: a per-frame text then takes no lock.
    std::atomic<bool> capturing{false};
    std::mutex captureMutex;  // guards capture
    std::function<void(std::string_view)> capture;
};
// Leaked on purpose: library threads may still write while the process exits.
DebuggerChannel& channel() {
    return processLifetime<DebuggerChannel>([] { return new DebuggerChannel(); });
}
}  // namespace

void setDebuggerWriter(DebuggerWriter writer) { channel().writer.store(writer, std::memory_order_release); }

void debugOutput(std::string_view text) {
    DebuggerChannel& c = channel();
    if (c.capturing.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(c.captureMutex);
        if (c.capture) c.capture(text);
    }
    if (DebuggerWriter writer = c.writer.load(std::memory_order_acquire)) writer(text);
}

void setDebugOutputCapture(std::function<void(std::string_view)> capture) {
    DebuggerChannel& c = channel();
    std::lock_guard<std::mutex> lock(c.captureMutex);
    c.capture = std::move(capture);
    c.capturing.store(bool(c.capture), std::memory_order_release);
}

}  // namespace kelo::log
