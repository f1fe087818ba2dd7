/*
 * Judges a request's Host, Origin, path and content type by their text alone, with no name lookup.
 * LoopbackHosts builds its lower-case names once, and later checks lower their input before an
 * exact comparison. A default-constructed one has no names and accepts no host.
 */
#include "view_request_checks.h"

#include <algorithm>
#include <cctype>

namespace kelodev {
namespace {
constexpr int kHttpPort = 80;

std::string lowerCase(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}
}  // namespace

LoopbackHosts::LoopbackHosts(const std::string& address, int port) {
    // IPv6 needs brackets to set its colons apart from the port's: ::1 at 8080 gives [::1]:8080.
    const std::string literal = address.find(':') == std::string::npos ? address : "[" + address + "]";
    for (const std::string& name : {literal, std::string("localhost")}) {
        m_Names.push_back(lowerCase(name) + ":" + std::to_string(port));
        if (port == kHttpPort) m_Names.push_back(lowerCase(name));
    }
}

bool LoopbackHosts::accepts(std::string_view host) const {
    return std::find(m_Names.begin(), m_Names.end(), lowerCase(host)) != m_Names.end();
}

bool LoopbackHosts::acceptsOrigin(std::string_view origin) const {
    constexpr std::string_view kScheme = "http://";
    // An origin shorter than the scheme fails the first comparison, so the second substr, which
    // would throw past the end, is not reached.
    return lowerCase(origin.substr(0, kScheme.size())) == kScheme && accepts(origin.substr(kScheme.size()));
}

std::string LoopbackHosts::names() const {
    std::string out;
    for (const std::string& name : m_Names) out += (out.empty() ? "" : " or ") + name;
    return out;
}

bool pathHasControlCharacters(std::string_view path) {
    // As signed char, UTF-8 bytes from 0x80 up would be negative and count as control characters.
    return std::any_of(path.begin(), path.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

bool isJsonType(std::string_view contentType) {
    std::string_view type = contentType.substr(0, contentType.find(';'));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
    while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
    return lowerCase(type) == "application/json";
}

}  // namespace kelodev
