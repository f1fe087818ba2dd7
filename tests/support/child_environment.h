#pragma once
// What a test sets up in a child of its own before the library runs there:
// variables for it, the folder the configuration lives below, and its
// standard output into a file.
#include <string>

namespace kelo::test {

// Sets a variable for this process and the children it starts afterwards;
// an empty value removes it.
void setVariable(const std::string& name, const std::string& value);

// Points the folder the library keeps its configuration below at folder:
// XDG_CONFIG_HOME on Linux, LOCALAPPDATA on Windows (the library's
// "KeloSDK" folder is made inside it on both).
void pointConfigHomeAt(const std::string& folder);
// folder (an existing one) as the library's paths name it once pointed
// there: itself on Linux, its short form on Windows.
std::string configHomeAsNamed(const std::string& folder);

// From now on the process's standard output (the C stream, its descriptor
// and, on Windows, the system's handle) goes to the file at path, in binary.
void redirectStandardOutputTo(const std::string& path);

}  // namespace kelo::test
