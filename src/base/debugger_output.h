#pragma once
// The debugger channel: short texts for a developer with a debugger attached
// (they never reach a log file or standard output). Every layer writes here;
// the device context hands in the system's writer when it is built, so that
// the layers below the platform need no OS call of their own. Until then, and
// in processes without a context, the texts reach the capture seam only.
#include <functional>
#include <string_view>

namespace kelo::log {

// The system's half: gives one text to an attached debugger (and drops it
// when none is attached). A plain function, as it is called per frame.
using DebuggerWriter = void (*)(std::string_view text);
void setDebuggerWriter(DebuggerWriter writer);

void debugOutput(std::string_view text);

// Test seam: receives every debugger text, whether or not a writer is set or
// a debugger attached. Pass an empty function to remove it.
void setDebugOutputCapture(std::function<void(std::string_view)> capture);

}  // namespace kelo::log
