/*
 * Converts wide text to UTF-8 by way of code points. The wideToUtf8 overloads copy the text into
 * units of wchar_t's width and hand it to the UTF-16 or UTF-32 conversion, chosen at compile time;
 * both append their code points through utf8::append.
 */
#include "platform/wide_text.h"

#include <cstdint>

#include "base/utf8.h"

namespace kelo::platform {
namespace {
constexpr char32_t kHighSurrogateFirst = 0xD800;
constexpr char32_t kLowSurrogateFirst = 0xDC00;
constexpr char32_t kSurrogateEnd = 0xE000;  // one past the last low surrogate
constexpr char32_t kFirstSupplementary = 0x10000;
constexpr int kSurrogatePayloadBits = 10;

bool isHighSurrogate(char32_t unit) { return unit >= kHighSurrogateFirst && unit < kLowSurrogateFirst; }
bool isLowSurrogate(char32_t unit) { return unit >= kLowSurrogateFirst && unit < kSurrogateEnd; }

// The wide text in the units of its width (copied: wchar_t is a type of its
// own, whose units may not be read as another's).
template <typename Unit>
std::basic_string<Unit> unitsOf(const std::wstring& text) {
    static_assert(sizeof(Unit) == sizeof(wchar_t));
    return std::basic_string<Unit>(text.begin(), text.end());
}
}  // namespace

std::string utf16ToUtf8(std::u16string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const char32_t unit = text[i];
        char32_t codePoint = unit;
        // The bounds test comes before the look ahead, so a high surrogate at the very end counts
        // as unpaired.
        if (isHighSurrogate(unit) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
            const char32_t low = text[++i];
            // Each half carries 10 bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            codePoint = kFirstSupplementary + ((unit - kHighSurrogateFirst) << kSurrogatePayloadBits) +
                        (low - kLowSurrogateFirst);
        } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
            // Only this unit is replaced; the one after it is read on its own in the next round.
            codePoint = kReplacementCharacter;
        }
        utf8::append(uint32_t(codePoint), out);
    }
    return out;
}

std::string utf32ToUtf8(std::u32string_view text) {
    std::string out;
    for (char32_t codePoint : text) utf8::append(uint32_t(codePoint), out);
    return out;
}

std::string wideToUtf8(const wchar_t* text) {
    // Constructing a std::wstring from a null pointer is undefined, so null is answered first.
    if (!text) return {};
    return wideToUtf8(std::wstring(text));
}

std::string wideToUtf8(const std::wstring& text) {
    static_assert(sizeof(wchar_t) == sizeof(char16_t) || sizeof(wchar_t) == sizeof(char32_t));
    // The branch not taken is discarded, so unitsOf is instantiated only for the unit whose size
    // its assertion accepts.
    if constexpr (sizeof(wchar_t) == sizeof(char16_t)) {
        return utf16ToUtf8(unitsOf<char16_t>(text));
    } else {
        return utf32ToUtf8(unitsOf<char32_t>(text));
    }
}

}  // namespace kelo::platform
