#pragma once
// What the test main needs of the OS: a fresh folder for the process and
// the environment pointed into it, and this binary run again as a child.
#include <string>
#include <vector>

namespace kelo::test {

// The variable a child run of this binary finds set.
inline constexpr const char* kChildVariable = "KELO_TEST_CHILD";

// Creates the process's fresh folder with its subfolders (home, config,
// state, runtime, work) and returns its path; empty when it cannot be made.
std::string makeIsolatedFolder();
// Points the environment the library reads and the current directory into
// root (made by makeIsolatedFolder).
void enterIsolatedFolder(const std::string& root);

// Where the library keeps its configuration and its state (the debug log,
// statistics) for a process whose folder is root: root's config and state
// folders on Linux, its local folder for both on Windows.
std::string isolatedConfigFolder(const std::string& root);
std::string isolatedStateFolder(const std::string& root);

// Removes root and what it holds, as far as the system lets it: on Windows a
// file the library still has open (its log) stays until the process ends.
void removeIsolatedFolder(const std::string& root);

// Runs this binary with args (args[0] is its own name, as main had it) as a
// child with kChildVariable set, and returns its exit status.
int runSelf(const std::vector<std::string>& args);
// The same, returning what the child wrote on standard output.
std::string runSelfForOutput(const std::vector<std::string>& args);

}  // namespace kelo::test
