#pragma once
// The library's own lines on standard output, the texts it prints for a
// person watching the console ("Time:%6.3lf", the statistics at close, …).
// A host that owns its standard output turns them off with the setting
// "bConsoleOutput": false (keloConfig.json or SetConfig_Bool, taken at once);
// the console logger follows the same switch.
#include <string_view>

namespace kelo {

// Formats as printf does and writes the text to standard output at once,
// unless "bConsoleOutput" is off.
void consolePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Whether the lines are on: as the configuration says once it has been
// read, on before. A line never reads the file itself: that would put the
// configuration's own first-use lines in front of it, and the console
// logger writes while the configuration is first read.
bool consoleOutputOn();

// Writes text to standard output at once, whatever the switch says: for
// the configuration, which knows its switch itself.
void writeStandardOutput(std::string_view text);

}  // namespace kelo
