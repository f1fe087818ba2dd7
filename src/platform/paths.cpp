// The path helpers that are the same on every system.
#include "platform/paths.h"

namespace kelo::platform {

std::string EnsureAppDataFolder(const std::string& name, AppData use) {
    return ensureSubFolder(GetLocalAppDataPath(use), name);
}

std::string GetProcessImageDirectory() {
    std::string path = GetProcessImagePath();
    std::string folder = parentFolder(path);
    return folder.empty() ? path : folder;
}

}  // namespace kelo::platform
