/*
 * Finds the user's config and state folders from the environment and creates subfolders in them on
 * demand. An empty string means no base folder was found, and ensureSubFolder passes it on.
 */
#include "platform/paths.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace kelo::platform {
namespace {
std::string xdgDir(const char* variable, const char* homeRelative) {
    const char* value = std::getenv(variable);
    if (value && *value) return value;
    const char* home = std::getenv("HOME");
    if (home && *home) return std::string(home) + homeRelative;
    return {};
}

// Creates every missing level of an XDG base folder; the base itself may not
// exist yet on a fresh account.
void makeParents(const std::string& path) {
    // For "/home/u/.config" this makes "/home", "/home/u", then the whole path; mkdir just fails
    // on levels that exist.
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') {
            std::string part = path.substr(0, pos);
            ::mkdir(part.c_str(), 0700);
        }
    }
}
}  // namespace

std::string GetLocalAppDataPath(AppData use) {
    return use == AppData::Config ? xdgDir("XDG_CONFIG_HOME", "/.config") : xdgDir("XDG_STATE_HOME", "/.local/state");
}

std::string ensureSubFolder(const std::string& base, const std::string& name) {
    if (base.empty()) return {};
    std::string path = joinPath(base, name);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        makeParents(base);
        ::mkdir(path.c_str(), 0700);
    }
    // Returned even when mkdir failed, so the folder may still be missing.
    return path;
}

std::string GetProcessImagePath() {
    char buffer[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n <= 0) return {};
    // readlink writes no terminating zero, so the length must come from n.
    return std::string(buffer, size_t(n));
}

std::string joinPath(const std::string& folder, const std::string& name) { return folder + "/" + name; }

// "/a/b" gives "/a"; both "/a" and "a" give an empty string.
std::string parentFolder(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace kelo::platform
