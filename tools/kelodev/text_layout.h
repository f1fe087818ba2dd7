#pragma once
// Text for an 80-column terminal: lines cut to a width (the live view, which
// must not scroll) or wrapped at spaces (help and advice, which must be read
// whole). Widths count UTF-8 characters.
#include <cstddef>
#include <string>

namespace kelodev {

constexpr size_t kColumns = 80;

// The number of UTF-8 characters of text.
size_t characters(const std::string& text);

// line cut to its first columns characters, with "\u2026" as the last one
// when cut; whole UTF-8 sequences only.
std::string cutLine(const std::string& line, size_t columns);

// Every line of text cut so.
std::string fitColumns(const std::string& text, size_t columns = kColumns);

// text with lines longer than width broken at spaces (a word longer than
// width stays whole; an indent is kept on the continuation lines); existing
// line breaks are kept.
std::string wrapText(const std::string& text, size_t width);

}  // namespace kelodev
