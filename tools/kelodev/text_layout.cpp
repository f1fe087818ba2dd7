/*
 * Measures, cuts and wraps text by counting UTF-8 characters instead of bytes. fitColumns splits
 * its text at newlines and passes each piece to cutLine, while wrapText rebuilds each line word by
 * word; both rest on characters() for their widths.
 */
#include "text_layout.h"

#include <sstream>

namespace kelodev {

// Bytes of the form 10xxxxxx continue a character, so counting the others counts characters: "é"
// is two bytes and gives 1.
size_t characters(const std::string& text) {
    size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

std::string cutLine(const std::string& line, size_t columns) {
    if (characters(line) <= columns) return line;
    size_t kept = 0, end = 0;
    for (; end < line.size(); ++end) {
        if ((static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) continue;
        // Tested at the first byte of the next character, so the kept ones stay complete: with
        // columns 5, "abcdefg" stops at end 4 and becomes "abcd…".
        if (kept == columns - 1) break;
        ++kept;
    }
    return line.substr(0, end) + "\u2026";
}

std::string fitColumns(const std::string& text, size_t columns) {
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        const bool newline = end != std::string::npos;
        if (!newline) end = text.size();
        out += cutLine(text.substr(start, end - start), columns);
        if (newline) out += '\n';
        start = end + 1;
    }
    return out;
}

std::string wrapText(const std::string& text, size_t width) {
    std::string out;
    std::istringstream lines(text);
    std::string line;
    bool firstLine = true;
    while (std::getline(lines, line)) {
        if (!firstLine) out += '\n';
        firstLine = false;
        // Leading spaces (an example's indent) are kept on the first piece.
        size_t start = line.find_first_not_of(' ');
        std::string current = start == std::string::npos ? line : line.substr(0, start);
        const size_t indent = current.size();
        std::istringstream words(start == std::string::npos ? "" : line.substr(start));
        std::string word;
        bool lineStart = true;
        while (words >> word) {
            // The indent counts towards the width: "  aaa bbb ccc" at 10 gives 5 + 1 + 3 = 9,
            // which fits, then 9 + 1 + 3 = 13, which breaks.
            if (!lineStart && characters(current) + 1 + characters(word) > width) {
                out += current + '\n';
                current = std::string(indent, ' ') + word;
            } else {
                current += (lineStart ? "" : " ") + word;
            }
            lineStart = false;
        }
        out += current;
    }
    // getline swallows a final newline, so it is put back here.
    if (!text.empty() && text.back() == '\n') out += '\n';
    return out;
}

}  // namespace kelodev
