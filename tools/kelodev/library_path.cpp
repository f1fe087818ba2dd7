/*
 * Decodes a name one UTF-8 sequence at a time into one wide character per code point, and gives up
 * on the whole name at the first malformed sequence. The failing variant turns that into a message
 * and a RuntimeError.
 */
#include "library_path.h"

#include <cstdint>
#include <cstdio>

#include <CLI/CLI.hpp>

namespace kelodev {

std::optional<std::wstring> libraryPath(const std::string& path) {
    std::wstring out;
    for (size_t i = 0; i < path.size();) {
        const auto lead = static_cast<unsigned char>(path[i]);
        // The lead byte's high bits give the length: 0xC3 >> 5 is 6, so two bytes. A stray
        // continuation byte such as 0x80 matches no case and gives 0.
        const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > path.size()) return std::nullopt;
        // The mask keeps the payload bits, 0x1F for two bytes: C3 A9 gives 3, then 3 << 6 | 0x29 =
        // 0xE9.
        uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(path[i + k]);
            if ((next & 0xC0) != 0x80) return std::nullopt;
            code = code << 6 | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past Unicode are not UTF-8.
        static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kLeast[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return std::nullopt;
        out += static_cast<wchar_t>(code);
        i += length;
    }
    return out;
}

std::wstring libraryPathOrFail(const std::string& path) {
    if (std::optional<std::wstring> wide = libraryPath(path)) return *wide;
    std::fprintf(stderr, "kelodev: the library takes file names as UTF-8 text, and this one is not: %s (rename it)\n",
                 path.c_str());
    throw CLI::RuntimeError(1);
}

}  // namespace kelodev
