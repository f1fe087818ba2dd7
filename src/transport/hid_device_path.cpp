/*
 * Gets the USB interface number out of a Windows device path in two steps: one function cuts out
 * the tag, the other turns it into a number. The matching is case-sensitive, so "PID_" or "MI_" is
 * not found.
 */
#include "transport/hid_device_path.h"

namespace kelo {
namespace {
constexpr std::string_view kProductIdField = "pid_";
// The search for the '&' starts inside the product id field, past "pid".
constexpr size_t kProductIdSkip = 3;
constexpr std::string_view kInterfacePrefix = "mi_";
constexpr size_t kInterfaceDigits = 2;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

std::string interfaceTagOfDevicePath(std::string_view path) {
    const size_t field = path.find(kProductIdField);
    if (field == std::string_view::npos) return {};
    const size_t ampersand = path.find('&', field + kProductIdSkip);
    if (ampersand == std::string_view::npos) return {};
    const size_t hash = path.find('#', ampersand + 1);
    if (hash == std::string_view::npos) return {};
    // For "pid_028a&mi_01#" this takes the five characters between '&' and '#'; an '&' directly
    // before the '#' gives an empty tag.
    return std::string(path.substr(ampersand + 1, hash - ampersand - 1));
}

int interfaceNumberOfTag(std::string_view tag) {
    // The exact length also keeps the two digit reads below in range.
    if (tag.size() != kInterfacePrefix.size() + kInterfaceDigits || tag.substr(0, kInterfacePrefix.size()) != kInterfacePrefix)
        return -1;
    const char tens = tag[kInterfacePrefix.size()];
    const char ones = tag[kInterfacePrefix.size() + 1];
    if (!isDigit(tens) || !isDigit(ones)) return -1;
    return (tens - '0') * 10 + (ones - '0');
}

}  // namespace kelo
