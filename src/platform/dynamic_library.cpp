/*
 * Wraps dlopen handles in objects: open builds one only around a non-null handle, so symbol and
 * the destructor use it unchecked.
 */
#include "platform/dynamic_library.h"

#include <dlfcn.h>
#include <sys/stat.h>

namespace kelo::platform {

bool isRegularFile(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::unique_ptr<DynamicLibrary> DynamicLibrary::open(const std::string& path, std::string& error) {
    error.clear();
    if (path.empty()) {
        error = "no path";
        return nullptr;
    }
    // dlopen searches the library folders for a name without a '/'.
    const std::string named = path.find('/') == std::string::npos ? "./" + path : path;
    void* handle = ::dlopen(named.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlerror clears its message when read, so it is called once; a std::string must not be
        // assigned its null.
        const char* reason = ::dlerror();
        error = reason ? reason : "unknown reason";
        return nullptr;
    }
    return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(handle, path));
}

// Addresses obtained from symbol must not be used after this, as dlclose may unmap their code.
DynamicLibrary::~DynamicLibrary() { ::dlclose(m_Handle); }

void* DynamicLibrary::symbol(const char* name) const {
    if (!name) return nullptr;
    return ::dlsym(m_Handle, name);
}

}  // namespace kelo::platform
