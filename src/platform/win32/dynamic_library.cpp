// Libraries loaded by their full path, never through the system's search
// path (the current folder, PATH): a library planted on it is never loaded.
#include "platform/dynamic_library.h"

#include <vector>

#include <windows.h>

#include "platform/win32/wide_path.h"

namespace kelo::platform {
namespace {
std::wstring fullPath(const std::wstring& path) {
    const DWORD length = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (length == 0) return path;
    std::vector<wchar_t> buffer(length);
    const DWORD written = ::GetFullPathNameW(path.c_str(), length, buffer.data(), nullptr);
    return written == 0 || written >= length ? path : std::wstring(buffer.data(), written);
}

void* load(const std::wstring& path, DWORD flags, std::string& error) {
    HMODULE module = ::LoadLibraryExW(path.c_str(), nullptr, flags);
    if (!module) error = systemErrorText(::GetLastError());
    return reinterpret_cast<void*>(module);
}
}  // namespace

bool isRegularFile(const std::string& path) {
    if (path.empty()) return false;
    const DWORD attributes = ::GetFileAttributesW(widePath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

std::unique_ptr<DynamicLibrary> DynamicLibrary::openSystem(const std::string& name, std::string& error) {
    error.clear();
    if (name.empty()) {
        error = "no name";
        return nullptr;
    }
    // A system library comes from the system's folder only.
    void* handle = load(widePath(name), LOAD_LIBRARY_SEARCH_SYSTEM32, error);
    if (!handle) return nullptr;
    return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(handle, name));
}

std::unique_ptr<DynamicLibrary> DynamicLibrary::open(const std::string& path, std::string& error) {
    error.clear();
    if (path.empty()) {
        error = "no path";
        return nullptr;
    }
    // A name without a folder is the file in the current folder; its own
    // dependencies are looked for beside it first.
    void* handle = load(fullPath(widePath(path)), LOAD_WITH_ALTERED_SEARCH_PATH, error);
    if (!handle) return nullptr;
    return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(handle, path));
}

DynamicLibrary::~DynamicLibrary() { ::FreeLibrary(reinterpret_cast<HMODULE>(m_Handle)); }

void* DynamicLibrary::symbol(const char* name) const {
    if (!name) return nullptr;
    return reinterpret_cast<void*>(::GetProcAddress(reinterpret_cast<HMODULE>(m_Handle), name));
}

}  // namespace kelo::platform
