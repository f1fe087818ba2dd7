#pragma once
// Whether a file can be written, found out before the work that writes it
// starts, so that a missing folder or a read-only file is said at once.
#include <sys/types.h>

#include <string>

namespace kelodev {

// The library creates its recordings for their owner only.
constexpr mode_t kPrivateFile = 0600;
// What a file stream creates (the umask applies).
constexpr mode_t kOrdinaryFile = 0666;

// Opens file for writing, creating it with mode when it is not there; fails
// (exit 1) with "cannot write FILE: reason" when it cannot. True when the
// check created the file.
bool checkWritable(const std::string& file, mode_t mode);

}  // namespace kelodev
