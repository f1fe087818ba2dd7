#pragma once
// This test executable started again, for the Windows halves of the test
// process and of child processes.
#include <string>
#include <vector>

#include <windows.h>

namespace kelo::test {

// Starts this executable with args (args[0], its name, replaced by the
// image's path), startup's standard handles and CreateProcessW's flags; the
// inheritable handles go with it. Its process handle (to be closed), or
// null when it did not start.
HANDLE startSelf(const std::vector<std::string>& args, STARTUPINFOW& startup, DWORD flags = 0);

}  // namespace kelo::test
