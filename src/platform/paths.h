#pragma once
#include <string>

namespace kelo::platform {

// Per-user folders. On Linux the application-data folder splits the XDG way:
// configuration below $XDG_CONFIG_HOME (else ~/.config), logs and statistics
// below $XDG_STATE_HOME (else ~/.local/state). Empty when neither the
// variable nor HOME is set.
std::string configBaseDir();
std::string stateBaseDir();

// base + "/" + name, creating that one level when it does not exist yet.
// Returned whether or not the creation succeeded; empty base gives "".
std::string ensureSubFolder(const std::string& base, const std::string& name);

// The running executable (not the library) and its folder.
std::string processImagePath();
std::string processImageDirectory();

// Wide text of the exported interface to the UTF-8 the filesystem takes.
std::string wideToUtf8(const wchar_t* text);
std::string wideToUtf8(const std::wstring& text);
std::wstring utf8ToWide(const std::string& text);

}  // namespace kelo::platform
