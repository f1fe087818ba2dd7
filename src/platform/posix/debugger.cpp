// A debugger on Linux is a tracer: TracerPid in /proc/self/status, and it
// reads what the process writes to stderr.
#include "platform/debug_output.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace kelo::platform {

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

void writeToDebugger(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
}

}  // namespace kelo::platform
