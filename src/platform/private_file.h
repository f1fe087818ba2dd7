#pragma once
// Whole small files read and written in one step, with the file class's
// refusals: only regular files, never blocking, nothing without bound.
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace kelo::platform {

struct FileText : FileOutcome {
    std::string text;  // the whole content, when ok()
};

// The content of a regular file of at most maxBytes.
FileText readRegularFile(const std::string& path, size_t maxBytes);

// Replaces the content of the file (created when missing) with text and makes
// it readable and writable by its owner only. Refuses what is not a regular
// file. Returns whether the whole text was written.
bool writePrivateFile(const std::string& path, std::string_view text);

// Creates a new file with text: never replaces or follows anything that is
// already there (Failed with EEXIST then). A file that could not be written
// whole is removed again.
FileOutcome createNewFile(const std::string& path, std::string_view text, NewFileAccess access);

}  // namespace kelo::platform
