#pragma once
// What a failed bind leaves behind so that the program holding the port can
// be found: every TCP connection and listening port with its owning process,
// in the form `netstat -ano` lists them, read by the library itself from
// procRoot/net/tcp and procRoot/net/tcp6 (no shell).
#include <cstdint>
#include <string>

namespace kelo {

// "SocketPort<namedPort>_<tickMs>.txt": the port the log texts name and the
// milliseconds since boot at the failure, so that processes failing at
// different moments never write one file (a count since process start would
// meet whenever they fail as long after their starts).
std::string bindDiagnosticFileName(int namedPort, int64_t tickMs);

// The listing, one socket a line after a header. The owning process is found
// through procRoot/<pid>/fd; sockets of processes this user cannot look into
// show "-".
std::string tcpSocketListing(const std::string& procRoot = "/proc");

// Writes the listing to path in the current folder; false (and logged) when
// it cannot be written.
bool writeBindDiagnostic(const std::string& path, const std::string& procRoot = "/proc");

}  // namespace kelo
