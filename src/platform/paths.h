#pragma once
#include <cstdint>
#include <string>

// The wide paths of the exported interface become UTF-8 with wideToUtf8.
#include "platform/wide_text.h"

namespace kelo::platform {

// The user's local application-data folder. On Linux it splits the XDG way:
// the configuration below $XDG_CONFIG_HOME (else ~/.config), logs and
// statistics below $XDG_STATE_HOME (else ~/.local/state). Empty when neither
// the variable nor HOME is set.
enum class AppData { Config, State };
std::string GetLocalAppDataPath(AppData use);

// joinPath(GetLocalAppDataPath(use), name), created (one level) when missing.
std::string EnsureAppDataFolder(const std::string& name, AppData use);

// joinPath(base, name), creating that one level when it does not exist yet.
// Returned whether or not the creation succeeded; empty base gives "".
std::string ensureSubFolder(const std::string& base, const std::string& name);

// The running executable (not the library), and its folder: the path up to
// its last separator, the whole path when it has none.
std::string GetProcessImagePath();
std::string GetProcessImageDirectory();

// folder + the system's separator ('/'; '\' on Windows) + name.
std::string joinPath(const std::string& folder, const std::string& name);
// The path up to its last separator ('/'; '\' or '/' on Windows); "" when
// it has none.
std::string parentFolder(const std::string& path);

}  // namespace kelo::platform
