/*
 * Writes text to standard output, with or without asking the configuration's switch, and flushes
 * at once.
 */
#include "base/console_output.h"

#include <cstdarg>
#include <cstdio>

#include "base/kelo_config.h"

namespace kelo {

void consolePrintf(const char* format, ...) {
    if (!format || !consoleOutputOn()) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fflush(stdout);
}

bool consoleOutputOn() {
    const KeloConfig* config = KeloConfig::existing();
    return !config || config->consoleOutput();
}

void writeStandardOutput(std::string_view text) {
    // Written by length, since a view need not end in a terminator; empty text still flushes.
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace kelo
