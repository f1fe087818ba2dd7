#pragma once
// What a failed bind leaves behind so that the program holding the port can
// be found: every TCP connection and listening port with its owning process,
// in the form `netstat -ano` lists them, gathered by the library itself (no
// shell, no command interpreter).
#include <cstdint>
#include <string>
#include <vector>

namespace kelo::platform {

// One TCP socket of the machine.
struct TcpSocketRow {
    std::string local;   // "127.0.0.1:10298", "[::1]:10299"
    std::string remote;
    std::string state;   // "LISTENING", "ESTABLISHED", ...
    std::string owner;   // the owning process's id; "-" when it cannot be told
};

// The machine's TCP sockets as the system lists them (on Linux from
// /proc/net/tcp and /proc/net/tcp6; owners through /proc/<pid>/fd, "-" for
// the processes this user cannot look into).
std::vector<TcpSocketRow> tcpSockets();

// The listing: a header, then one socket a line; without rows, the
// machine's tcpSockets().
std::string tcpSocketListing(const std::vector<TcpSocketRow>& rows);
std::string tcpSocketListing();

// "SocketPort<namedPort>_<tickMs>.txt": the port the log texts name and the
// milliseconds since boot at the failure, so that processes failing at
// different moments never write one file (a count since process start would
// meet whenever they fail as long after their starts).
std::string bindDiagnosticFileName(int namedPort, int64_t tickMs);

// Writes the machine's listing to path in the current folder; false
// (and logged) when it cannot be written.
bool writeBindDiagnostic(const std::string& path);

}  // namespace kelo::platform
