/*
 * Formats the machine's TCP sockets as a column-aligned table and saves it as text, taking a fresh
 * socket listing for each file.
 */
#include "platform/bind_diagnostic.h"

#include <fstream>

#include <fmt/format.h>

#include "base/logging.h"

namespace kelo::platform {

std::string bindDiagnosticFileName(int namedPort, int64_t tickMs) {
    return fmt::format("SocketPort{}_{}.txt", namedPort, tickMs);
}

std::string tcpSocketListing(const std::vector<TcpSocketRow>& rows) {
    std::string out = "\nActive Connections\n\n";
    // Widths are minimums: a longer address is kept whole and pushes the later columns right.
    out += fmt::format("  {:<7}{:<48}{:<48}{:<16}{}\n", "Proto", "Local Address", "Foreign Address", "State", "PID");
    for (const TcpSocketRow& row : rows)
        out += fmt::format("  {:<7}{:<48}{:<48}{:<16}{}\n", "TCP", row.local, row.remote, row.state, row.owner);
    return out;
}

std::string tcpSocketListing() { return tcpSocketListing(tcpSockets()); }

bool writeBindDiagnostic(const std::string& path) {
    std::ofstream out(path, std::ios::trunc);
    out << tcpSocketListing();
    // Closing flushes the buffer, so the check below also catches write errors that appear only
    // then.
    out.close();
    if (!out) {
        KLOG_WARN("bind diagnostic {} could not be written", path);
        return false;
    }
    return true;
}

}  // namespace kelo::platform
