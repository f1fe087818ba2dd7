#pragma once
// The core's paths are UTF-8; the system's file calls take UTF-16. Every
// path crosses here, so a name outside the ANSI code page stays intact.
#include <string>

namespace kelo::platform {

// UTF-8 to UTF-16 and back (MultiByteToWideChar, WideCharToMultiByte); a
// sequence that is not valid becomes U+FFFD.
std::wstring widePath(const std::string& utf8);
std::string utf8Path(const std::wstring& wide);

// The system's text for a GetLastError value, in UTF-8, without its line end.
std::string systemErrorText(unsigned long error);

}  // namespace kelo::platform
