#pragma once
// The descriptor inside a platform::File, for the POSIX implementation and
// for tests that check how the system opened it.
#include <utility>

#include "platform/file.h"

namespace kelo::platform {

struct FileNative {
    static int descriptor(const File& file) { return int(file.m_Native); }
    // The object owns fd from then on.
    static File adopt(int fd) {
        File file;
        file.m_Native = fd;
        return file;
    }
    // The descriptor leaves the object, which is closed without closing it.
    static int release(File& file) { return int(std::exchange(file.m_Native, File::kNoHandle)); }
};

}  // namespace kelo::platform
