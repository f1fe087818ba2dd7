/*
 * Turns a JSON text into an nlohmann::json value by recursive descent, with one cursor, m_Pos,
 * shared by all the steps. parseValue() chooses by the first character, and objects and arrays
 * call it again one level deeper. The first error returns false through every level, so parse()
 * gives either the complete value or nullopt. Numbers become int or double by the length and form
 * of their text.
 */
#include "base/json11_reader.h"

#include "base/utf8.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <limits>
#include <string>

namespace kelo::json11 {
namespace {
// Deeper nesting is refused rather than recursed into.
constexpr int kMaxDepth = 200;
// json11 reads a number without fraction or exponent as int when its text
// (sign included) is at most this long.
constexpr size_t kMaxIntChars = std::numeric_limits<int>::digits10;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A negative code point means nothing is pending, so callers can flush without testing first.
void appendUtf8(long codepoint, std::string& out) {
    if (codepoint >= 0) utf8::append(static_cast<uint32_t>(codepoint), out);
}

class Parser {
public:
    // Keeps a view, not a copy: the text must outlive the parser.
    explicit Parser(std::string_view text) : m_Text(text) {}

    std::optional<nlohmann::json> document() {
        nlohmann::json value;
        if (!parseValue(value, 0)) return std::nullopt;
        skipWhitespace();
        if (m_Pos != m_Text.size()) return std::nullopt;  // trailing text
        return value;
    }

private:
    bool atEnd() const { return m_Pos >= m_Text.size(); }
    // The '\0' at the end matches no digit, sign or bracket, so callers can peek without a bounds
    // check of their own.
    char peek() const { return atEnd() ? '\0' : m_Text[m_Pos]; }

    void skipWhitespace() {
        while (!atEnd() && (peek() == ' ' || peek() == '\r' || peek() == '\n' || peek() == '\t')) ++m_Pos;
    }

    // The next character after whitespace, consumed; false at the end.
    bool nextToken(char& c) {
        skipWhitespace();
        if (atEnd()) return false;
        c = m_Text[m_Pos++];
        return true;
    }

    bool expectWord(std::string_view rest) {
        // substr() stops at the end of the text, so a cut-off "tr" compares unequal. What follows
        // the word is left to the caller: in "truex" the x is refused as trailing text.
        if (m_Text.substr(m_Pos, rest.size()) != rest) return false;
        m_Pos += rest.size();
        return true;
    }

    bool parseValue(nlohmann::json& out, int depth) {
        // The outermost value has depth 0 and each container adds one, so a value at depth 200 is
        // still read and one at 201 is refused. This bounds the use of the stack.
        if (depth > kMaxDepth) return false;
        char c;
        if (!nextToken(c)) return false;
        if (c == '-' || isDigit(c)) {
            // Steps back so that parseNumber() sees the sign or first digit.
            --m_Pos;
            return parseNumber(out);
        }
        switch (c) {
            // Set before the rest of the word is checked; on a mismatch the callers discard the
            // value.
            case 't': out = true; return expectWord("rue");
            case 'f': out = false; return expectWord("alse");
            case 'n': out = nullptr; return expectWord("ull");
            case '"': {
                std::string s;
                if (!parseString(s)) return false;
                out = std::move(s);
                return true;
            }
            case '{': return parseObject(out, depth);
            case '[': return parseArray(out, depth);
            default: return false;
        }
    }

    bool parseObject(nlohmann::json& out, int depth) {
        out = nlohmann::json::object();
        char c;
        if (!nextToken(c)) return false;
        if (c == '}') return true;
        for (;;) {
            // Here c is the first character of a member. After a comma it must be a quote again,
            // so {"a":1,} fails on the brace.
            if (c != '"') return false;
            std::string key;
            if (!parseString(key)) return false;
            if (!nextToken(c) || c != ':') return false;
            nlohmann::json member;
            if (!parseValue(member, depth + 1)) return false;
            out[key] = std::move(member);  // a repeated key: the last one wins
            if (!nextToken(c)) return false;
            if (c == '}') return true;
            if (c != ',' || !nextToken(c)) return false;
        }
    }

    bool parseArray(nlohmann::json& out, int depth) {
        out = nlohmann::json::array();
        // Peeks rather than consumes, because parseValue() must read the first element from its
        // first character. A bracket after a comma reaches parseValue() and fails.
        skipWhitespace();
        if (peek() == ']') {
            ++m_Pos;
            return true;
        }
        for (;;) {
            nlohmann::json element;
            if (!parseValue(element, depth + 1)) return false;
            out.push_back(std::move(element));
            char c;
            if (!nextToken(c)) return false;
            if (c == ']') return true;
            if (c != ',') return false;
        }
    }

    bool parseHex4(long& value) {
        // m_Pos never passes the end of the text, so the subtraction cannot wrap.
        if (m_Text.size() - m_Pos < 4) return false;
        value = 0;
        for (int k = 0; k < 4; ++k) {
            char h = m_Text[m_Pos + k];
            int digit = isDigit(h) ? h - '0' : (h >= 'a' && h <= 'f') ? h - 'a' + 10 : (h >= 'A' && h <= 'F') ? h - 'A' + 10 : -1;
            if (digit < 0) return false;
            // For "00e9" value goes 0, 0, 14, 14 * 16 + 9 = 233.
            value = value * 16 + digit;
        }
        m_Pos += 4;
        return true;
    }

    // After the opening quote. Bytes of 0x80 and above pass unchanged.
    bool parseString(std::string& out) {
        long pendingEscape = -1;  // a \u code point held back to pair surrogates
        for (;;) {
            if (atEnd()) return false;
            const char c = m_Text[m_Pos++];
            if (c == '"') {
                // A surrogate still unpaired at the closing quote is passed on alone.
                appendUtf8(pendingEscape, out);
                return true;
            }
            // Control characters must be escaped. Without the cast, bytes of 0x80 and above would
            // be negative where char is signed, and be refused here.
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                // The held code point goes out first, to keep the order of the text.
                appendUtf8(pendingEscape, out);
                pendingEscape = -1;
                out += c;
                continue;
            }
            if (atEnd()) return false;
            const char e = m_Text[m_Pos++];
            if (e == 'u') {
                long codepoint;
                if (!parseHex4(codepoint)) return false;
                if (pendingEscape >= 0xD800 && pendingEscape <= 0xDBFF && codepoint >= 0xDC00 && codepoint <= 0xDFFF) {
                    appendUtf8((((pendingEscape - 0xD800) << 10) | (codepoint - 0xDC00)) + 0x10000, out);
                    pendingEscape = -1;
                } else {
                    appendUtf8(pendingEscape, out);
                    pendingEscape = codepoint;
                }
                continue;
            }
            appendUtf8(pendingEscape, out);
            pendingEscape = -1;
            switch (e) {
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case '"':
                case '\\':
                case '/': out += e; break;
                default: return false;
            }
        }
    }

    void skipDigits() {
        while (isDigit(peek())) ++m_Pos;
    }

    bool parseNumber(nlohmann::json& out) {
        const size_t start = m_Pos;
        if (peek() == '-') ++m_Pos;
        if (peek() == '0') {
            ++m_Pos;
            // "0", "-0" and "0.5" pass, "01" does not.
            if (isDigit(peek())) return false;  // leading zeros
        } else if (isDigit(peek())) {
            skipDigits();
        } else {
            return false;
        }
        const char after = peek();
        // With a 32-bit int the limit is 9 characters, so the value always fits: "123456789"
        // becomes an int, while "-123456789" has 10 and is read as a double below.
        if (after != '.' && after != 'e' && after != 'E' && m_Pos - start <= kMaxIntChars) {
            int value = 0;
            std::from_chars(m_Text.data() + start, m_Text.data() + m_Pos, value);
            out = value;
            return true;
        }
        if (peek() == '.') {
            ++m_Pos;
            // A point or an exponent needs at least one digit after it: "1." and "1e+" are
            // refused.
            if (!isDigit(peek())) return false;
            skipDigits();
        }
        if (peek() == 'e' || peek() == 'E') {
            ++m_Pos;
            if (peek() == '+' || peek() == '-') ++m_Pos;
            if (!isDigit(peek())) return false;
            skipDigits();
        }
        double value = 0;
        auto result = std::from_chars(m_Text.data() + start, m_Text.data() + m_Pos, value);
        // from_chars() leaves value untouched when out of range, so 1e999 would stay 0; strtod()
        // gives inf. It needs a terminated string, hence the copy.
        if (result.ec == std::errc::result_out_of_range) {
            // Overflow and underflow as strtod gives them (inf or 0).
            value = std::strtod(std::string(m_Text.substr(start, m_Pos - start)).c_str(), nullptr);
        }
        out = value;
        return true;
    }

    std::string_view m_Text;
    size_t m_Pos = 0;
};
}  // namespace

// The text "null" gives an optional that holds a null value, which differs from the empty optional
// of a failure.
std::optional<nlohmann::json> parse(std::string_view text) {
    try {
        return Parser(text).document();
    } catch (const std::exception&) {
        // Only allocation can throw here; an unreadable file is just a parse failure.
        return std::nullopt;
    }
}

}  // namespace kelo::json11
