#pragma once
// The TCP sockets as Linux's /proc shows them, below a root that a test can
// lay out itself.
#include <string>
#include <vector>

#include "platform/bind_diagnostic.h"

namespace kelo::platform {

// The rows of procRoot/net/tcp, then procRoot/net/tcp6; each socket's owner
// is found through procRoot/<pid>/fd.
std::vector<TcpSocketRow> tcpSocketsUnder(const std::string& procRoot);

}  // namespace kelo::platform
