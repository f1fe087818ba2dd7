#pragma once
// What the view's server refuses before it looks at a request's path: a Host
// that is not its own loopback address (a page of another site that has
// rebound its name to 127.0.0.1 sends that name) and a path with control
// characters (a decoded %00 would cut the file name short).
#include <string>
#include <string_view>
#include <vector>

namespace kelodev {

class LoopbackHosts {
public:
    LoopbackHosts() = default;
    // The server listens on `address` (an IPv4 or IPv6 loopback address) at `port`.
    LoopbackHosts(const std::string& address, int port);

    // True for the address or "localhost" with the port, in any letter case
    // (without the port too when it is HTTP's own, 80).
    bool accepts(std::string_view host) const;
    // An Origin header of a page this server served: "http://" and an
    // accepted host.
    bool acceptsOrigin(std::string_view origin) const;
    // The accepted values, for the refusal's text.
    std::string names() const;

private:
    std::vector<std::string> m_Names;
};

bool pathHasControlCharacters(std::string_view path);

// A Content-Type of application/json (parameters such as a charset allowed).
bool isJsonType(std::string_view contentType);

}  // namespace kelodev
