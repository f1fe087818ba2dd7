#pragma once
#include <functional>
#include <string_view>

namespace kelo::platform {

// The debugger output channel: handed to the debugger only while one is
// attached (on Linux: written to stderr while TracerPid in /proc/self/status
// is set), otherwise dropped.
void debugOutput(std::string_view text);
bool debuggerAttached();

// Test seam: receives every debug text whether or not a debugger is attached.
// Pass an empty function to remove it.
void setDebugOutputCapture(std::function<void(std::string_view)> capture);

// The system's half of debugOutput: hands one text to the attached debugger.
void writeToDebugger(std::string_view text);

}  // namespace kelo::platform
