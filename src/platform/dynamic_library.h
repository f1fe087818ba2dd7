#pragma once
// Shared libraries loaded at run time (the headset maker's library, the X
// libraries of the display helpers).
#include <memory>
#include <string>

namespace kelo::platform {

// True when path names an existing regular file; symbolic links are followed.
bool isRegularFile(const std::string& path);

class DynamicLibrary {
public:
    // Loads the library at path with every symbol bound now, so that a
    // library missing one of its own dependencies fails here rather than at
    // its first call. A path without a folder names the file in the current
    // folder: the loader's search of the system's library folders is never
    // used. Null, with the loader's reason in error, when it fails.
    static std::unique_ptr<DynamicLibrary> open(const std::string& path, std::string& error);
    // A system library by its soname ("libX11.so.6"), found by the loader's
    // search of the system's library folders; otherwise as open.
    static std::unique_ptr<DynamicLibrary> openSystem(const std::string& soname, std::string& error);

    // Releases the library.
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    const std::string& path() const { return m_Path; }
    // The address of an exported symbol, or null when the library has none.
    void* symbol(const char* name) const;

private:
    DynamicLibrary(void* handle, std::string path) : m_Handle(handle), m_Path(std::move(path)) {}
    void* m_Handle;
    std::string m_Path;
};

}  // namespace kelo::platform
