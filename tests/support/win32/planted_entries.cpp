// Entries of Windows's kinds: folders, device names, named pipes.
#include "support/planted_entries.h"

#include <atomic>
#include <filesystem>

#include <gtest/gtest.h>
#include <windows.h>

namespace kelo::test {
namespace fs = std::filesystem;

std::vector<PlantableKind> plantableKinds() {
    return {
        {"folder",
         [](const std::string& path) {
             fs::create_directory(path);
             return PlantedEntry{path, [path] { return fs::is_directory(path); }, nullptr};
         }},
    };
}

std::vector<PlantedEntry> deviceEntries(const std::string& folder) {
    // No file can take a device's name: they stay what they are.
    auto always = [] { return true; };
    return {{folder + "\\NUL", always, nullptr}, {"COM1", always, nullptr}, plantPipe(folder)};
}

PlantedEntry plantPipe(const std::string& name) {
    static std::atomic<unsigned> made{0};
    std::string path = "\\\\.\\pipe\\kelotest-" + std::to_string(::GetCurrentProcessId()) + "-" +
                       std::to_string(made++) + "-";
    for (char c : name) path.push_back(c == '\\' || c == '/' || c == ':' ? '-' : c);
    // One instance: an open that connected to it, even once, leaves no
    // instance for the check below.
    HANDLE server = ::CreateNamedPipeA(path.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0,
                                       nullptr);
    EXPECT_NE(server, INVALID_HANDLE_VALUE) << path;
    std::shared_ptr<void> keeper(server, [](void* handle) {
        if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    });
    auto untouched = [path] {
        HANDLE client = ::CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (client == INVALID_HANDLE_VALUE) return false;
        ::CloseHandle(client);
        return true;
    };
    return {path, untouched, keeper};
}

}  // namespace kelo::test
