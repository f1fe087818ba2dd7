#pragma once
// Reading and writing small local files that the user (or a stray process of
// the same user) may have replaced by something else: a FIFO, a device, a
// huge file. Only regular files are read and written.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kelo::platform {

// The content of a regular file of at most maxBytes; nullopt when it is
// missing, not a regular file, larger, or unreadable. Never blocks on a FIFO.
std::optional<std::string> readRegularFile(const std::string& path, size_t maxBytes);

// Replaces the content of the file (created when missing) with text and makes
// it readable and writable by its owner only. Refuses what is not a regular
// file. Returns whether the whole text was written.
bool writePrivateFile(const std::string& path, std::string_view text);

}  // namespace kelo::platform
