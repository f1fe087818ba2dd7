#pragma once
// Wide text to UTF-8. wchar_t is UTF-16 where it has 16 bits (Windows) and
// one code point where it has 32 (Linux); wideToUtf8 takes the conversion
// that fits, and both are built and tested everywhere.
#include <string>
#include <string_view>

namespace kelo::platform {

// The code point that stands for a unit that is not text.
constexpr char32_t kReplacementCharacter = U'\uFFFD';

// UTF-16: a high surrogate followed by a low one is one code point; a
// surrogate without its partner becomes U+FFFD, so that the result is always
// valid UTF-8.
std::string utf16ToUtf8(std::u16string_view text);
// One code point per unit, each encoded as it is.
std::string utf32ToUtf8(std::u32string_view text);

// Wide text of the exported interface to the UTF-8 the filesystem takes;
// null gives "".
std::string wideToUtf8(const wchar_t* text);
std::string wideToUtf8(const std::wstring& text);

}  // namespace kelo::platform
