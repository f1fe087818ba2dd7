// A debugger on Windows reads the process's debug strings.
#include "platform/debug_output.h"

#include <string>

#include <windows.h>

namespace kelo::platform {

bool debuggerAttached() { return ::IsDebuggerPresent() != FALSE; }

void writeToDebugger(std::string_view text) {
    // The call takes a zero-terminated text; the bytes go as they are (GBK
    // texts included).
    const std::string terminated(text);
    ::OutputDebugStringA(terminated.c_str());
}

}  // namespace kelo::platform
