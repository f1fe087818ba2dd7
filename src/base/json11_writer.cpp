/*
 * Appends the whole text to one string that dump creates and hands down by reference. dumpValue
 * chooses by the value's stored type and calls itself for elements and members, so nesting depth
 * becomes stack depth. Object keys take the same escaping path as string values, and integers too
 * wide for int join the path of doubles.
 */
#include "base/json11_writer.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

namespace kelo::json11 {
namespace {
// %.17g is the shortest format that reads back to the same double.
constexpr int kDoubleDigits = 17;

void dumpDouble(double value, std::string& out) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // to_chars with the general format and a precision is %.17g without the
    // process locale deciding the decimal point.
    char buffer[32];
    // The result's error code needs no check: sign, 17 digits, point and exponent come to at most
    // 24 characters. 0.1 gives 0.10000000000000001, while 1.0 gives plain 1.
    auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::general, kDoubleDigits);
    out.append(buffer, result.ptr);
}

template <typename Integer>
void dumpInteger(Integer value, std::string& out) {
    // std::in_range compares correctly for signed and unsigned types alike. 2147483648 takes the
    // double path yet still prints as 2147483648; beyond 2^53 digits can change, as
    // 9007199254740993 becomes 9007199254740992.
    if (std::in_range<int>(value)) {
        out += std::to_string(static_cast<int>(value));
    } else {
        // json11 keeps only int and double numbers.
        dumpDouble(static_cast<double>(value), out);
    }
}

void dumpString(const std::string& value, std::string& out) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (size_t i = 0; i < value.size(); ++i) {
        // Where char is signed, bytes from 0x80 up would be negative without this cast, pass the
        // test for control bytes and index kHex out of range.
        const auto ch = static_cast<uint8_t>(value[i]);
        switch (ch) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (ch < 0x20) {
                    out += "\\u00";
                    out += kHex[ch >> 4];
                    out += kHex[ch & 0x0F];
                } else if (ch == 0xE2 && i + 2 < value.size() && static_cast<uint8_t>(value[i + 1]) == 0x80 &&
                           (static_cast<uint8_t>(value[i + 2]) == 0xA8 ||
                            static_cast<uint8_t>(value[i + 2]) == 0xA9)) {
                    // Line and paragraph separators break JavaScript readers.
                    out += static_cast<uint8_t>(value[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
                    // Passes over two of the three bytes; the loop's own increment passes the
                    // third.
                    i += 2;
                } else {
                    // No UTF-8 check happens here, so GBK bytes go through unchanged.
                    out += static_cast<char>(ch);
                }
        }
    }
    out += '"';
}

void dumpValue(const nlohmann::json& value, std::string& out) {
    switch (value.type()) {
        case nlohmann::json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; break;
        case nlohmann::json::value_t::number_integer: dumpInteger(value.get<int64_t>(), out); break;
        // Kept apart from the signed case, since values above the int64_t maximum would turn
        // negative there.
        case nlohmann::json::value_t::number_unsigned: dumpInteger(value.get<uint64_t>(), out); break;
        case nlohmann::json::value_t::number_float: dumpDouble(value.get<double>(), out); break;
        case nlohmann::json::value_t::string: dumpString(value.get_ref<const std::string&>(), out); break;
        case nlohmann::json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& element : value) {
                // The separator goes before every element but the first, which leaves an empty
                // array as [].
                if (!first) out += ", ";
                dumpValue(element, out);
                first = false;
            }
            out += ']';
            break;
        }
        case nlohmann::json::value_t::object: {
            // nlohmann keeps object members in a std::map: byte order already.
            out += '{';
            bool first = true;
            for (const auto& member : value.items()) {
                if (!first) out += ", ";
                dumpString(member.key(), out);
                out += ": ";
                dumpValue(member.value(), out);
                first = false;
            }
            out += '}';
            break;
        }
        default:  // null, discarded, binary: json11 knows none but null
            out += "null";
    }
}
}  // namespace

std::string dump(const nlohmann::json& value) {
    std::string out;
    dumpValue(value, out);
    return out;
}

}  // namespace kelo::json11
