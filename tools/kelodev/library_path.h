#pragma once
// File names for the library, which takes them as wide text and opens their
// UTF-8 form: a name given on the command line is decoded as UTF-8, and one
// that is not UTF-8 cannot reach the library at all.
#include <optional>
#include <string>

namespace kelodev {

// The wide form of path, or none when path is not valid UTF-8.
std::optional<std::wstring> libraryPath(const std::string& path);

// The same, or a failure (exit 1) that says why the file cannot be used.
std::wstring libraryPathOrFail(const std::string& path);

}  // namespace kelodev
