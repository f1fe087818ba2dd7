#pragma once
#include <functional>
#include <string_view>

namespace kelo::platform {

// The debugger output channel: written to stderr only while a debugger is
// attached (TracerPid in /proc/self/status), otherwise dropped.
void debugOutput(std::string_view text);
bool debuggerAttached();

// Test seam: receives every debug text whether or not a debugger is attached.
// Pass an empty function to remove it.
void setDebugOutputCapture(std::function<void(std::string_view)> capture);

}  // namespace kelo::platform
