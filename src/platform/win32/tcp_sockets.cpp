// The machine's TCP sockets from the system's tables (GetExtendedTcpTable,
// with each socket's owning process), as netstat -ano lists them: no
// command interpreter is started.
#include "platform/bind_diagnostic.h"

#include <vector>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <fmt/format.h>

namespace kelo::platform {
namespace {
const char* stateName(DWORD state) {
    switch (state) {
        case MIB_TCP_STATE_CLOSED: return "CLOSED";
        case MIB_TCP_STATE_LISTEN: return "LISTENING";
        case MIB_TCP_STATE_SYN_SENT: return "SYN_SENT";
        case MIB_TCP_STATE_SYN_RCVD: return "SYN_RECEIVED";
        case MIB_TCP_STATE_ESTAB: return "ESTABLISHED";
        case MIB_TCP_STATE_FIN_WAIT1: return "FIN_WAIT_1";
        case MIB_TCP_STATE_FIN_WAIT2: return "FIN_WAIT_2";
        case MIB_TCP_STATE_CLOSE_WAIT: return "CLOSE_WAIT";
        case MIB_TCP_STATE_CLOSING: return "CLOSING";
        case MIB_TCP_STATE_LAST_ACK: return "LAST_ACK";
        case MIB_TCP_STATE_TIME_WAIT: return "TIME_WAIT";
        case MIB_TCP_STATE_DELETE_TCB: return "DELETE_TCB";
        default: return "UNKNOWN";
    }
}

// The table of one address family, grown until it fits; empty when the
// system gives none.
std::vector<unsigned char> ownerTable(ULONG family) {
    std::vector<unsigned char> table;
    DWORD size = sizeof(MIB_TCP6TABLE_OWNER_PID);
    // Sockets may come between the size's query and the copy: a busy
    // machine's table grows past the exact size it gave a moment before (seen
    // four times in a row under Wine, where a query takes most of a second),
    // so the buffer leaves room for half as many rows again.
    for (int attempt = 0; attempt < 4; ++attempt) {
        table.resize(size_t(size) + size / 2);
        size = DWORD(table.size());
        const DWORD rc = ::GetExtendedTcpTable(table.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_ALL, 0);
        if (rc == NO_ERROR) return table;
        if (rc != ERROR_INSUFFICIENT_BUFFER) break;
    }
    return {};
}

// Addresses in network order, ports in the low 16 bits in network order.
std::string endpointText(int family, const void* address, DWORD port) {
    char text[INET6_ADDRSTRLEN] = {};
    if (!::inet_ntop(family, address, text, sizeof text)) return "?";
    const unsigned hostPort = ntohs(u_short(port));
    return family == AF_INET6 ? fmt::format("[{}]:{}", text, hostPort) : fmt::format("{}:{}", text, hostPort);
}

void appendIpv4(std::vector<TcpSocketRow>& rows) {
    const std::vector<unsigned char> buffer = ownerTable(AF_INET);
    if (buffer.empty()) return;
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_TCPROW_OWNER_PID& row = table->table[i];
        const bool listening = row.dwState == MIB_TCP_STATE_LISTEN;
        rows.push_back({endpointText(AF_INET, &row.dwLocalAddr, row.dwLocalPort),
                        endpointText(AF_INET, &row.dwRemoteAddr, listening ? 0 : row.dwRemotePort),
                        stateName(row.dwState), std::to_string(row.dwOwningPid)});
    }
}

void appendIpv6(std::vector<TcpSocketRow>& rows) {
    const std::vector<unsigned char> buffer = ownerTable(AF_INET6);
    if (buffer.empty()) return;
    const auto* table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(buffer.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_TCP6ROW_OWNER_PID& row = table->table[i];
        const bool listening = row.dwState == MIB_TCP_STATE_LISTEN;
        rows.push_back({endpointText(AF_INET6, row.ucLocalAddr, row.dwLocalPort),
                        endpointText(AF_INET6, row.ucRemoteAddr, listening ? 0 : row.dwRemotePort),
                        stateName(row.dwState), std::to_string(row.dwOwningPid)});
    }
}
}  // namespace

std::vector<TcpSocketRow> tcpSockets() {
    std::vector<TcpSocketRow> rows;
    appendIpv4(rows);
    appendIpv6(rows);
    return rows;
}

}  // namespace kelo::platform
