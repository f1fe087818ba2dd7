/*
 * Loads shared libraries with dlopen, by system name or by path, into an object that owns the
 * handle until its destructor closes it; a failed load gives null and a reason.
 */
#include "platform/dynamic_library.h"

#include <dlfcn.h>
#include <sys/stat.h>

namespace kelo::platform {

bool isRegularFile(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

namespace {
void* load(const std::string& name, std::string& error) {
    // RTLD_NOW makes an unresolved function fail the load here, not at its first call later.
    void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlerror clears its message when read, so it is called once and the result kept.
        const char* reason = ::dlerror();
        error = reason ? reason : "unknown reason";
    }
    return handle;
}
}  // namespace

std::unique_ptr<DynamicLibrary> DynamicLibrary::openSystem(const std::string& soname, std::string& error) {
    error.clear();
    void* handle = soname.empty() ? nullptr : load(soname, error);
    if (soname.empty()) error = "no name";
    if (!handle) return nullptr;
    return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(handle, soname));
}

std::unique_ptr<DynamicLibrary> DynamicLibrary::open(const std::string& path, std::string& error) {
    error.clear();
    if (path.empty()) {
        error = "no path";
        return nullptr;
    }
    // dlopen searches the library folders for a name without a '/'.
    const std::string named = path.find('/') == std::string::npos ? "./" + path : path;
    void* handle = load(named, error);
    if (!handle) return nullptr;
    return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(handle, path));
}

// Pointers obtained from symbol must not be used after this, as dlclose may unmap the library.
DynamicLibrary::~DynamicLibrary() { ::dlclose(m_Handle); }

void* DynamicLibrary::symbol(const char* name) const {
    if (!name) return nullptr;
    return ::dlsym(m_Handle, name);
}

}  // namespace kelo::platform
