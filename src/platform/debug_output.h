#pragma once
// The system's half of the debugger channel (base/debugger_output.h).
#include <string_view>

namespace kelo::platform {

// The writer the device context hands to the debugger channel: the text goes
// to the debugger only while one is attached (on Linux: written to stderr
// while TracerPid in /proc/self/status is set), otherwise it is dropped.
void debugOutput(std::string_view text);
bool debuggerAttached();

// Hands one text to the attached debugger.
void writeToDebugger(std::string_view text);

}  // namespace kelo::platform
