#pragma once
// The handle inside a platform::File, for the Windows implementation and for
// tests that check how the system opened it.
#include <cstdint>
#include <utility>

#include "platform/file.h"

namespace kelo::platform {

struct FileNative {
    // The HANDLE, as the system's calls take it.
    static void* handle(const File& file) { return reinterpret_cast<void*>(file.m_Native); }
    // The object owns handle from then on.
    static File adopt(void* handle) {
        File file;
        file.m_Native = reinterpret_cast<intptr_t>(handle);
        return file;
    }
    // The handle leaves the object, which is closed without closing it.
    static void* release(File& file) { return reinterpret_cast<void*>(std::exchange(file.m_Native, File::kNoHandle)); }
};

}  // namespace kelo::platform
