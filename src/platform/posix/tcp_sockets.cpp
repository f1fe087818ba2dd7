/*
 * Lists TCP sockets by joining two parts of a procfs tree on the socket's inode number. First the
 * numeric process folders are walked and the socket links that can be read are mapped to process
 * ids; then the IPv4 and IPv6 tables are parsed, their hexadecimal addresses and states turned
 * into text. A table that cannot be opened adds no rows, and a socket without a known owner is
 * still listed, with "-" as its process.
 */
#include "platform/posix/tcp_sockets.h"

#include <arpa/inet.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <sstream>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace kelo::platform {
namespace {
namespace fs = std::filesystem;

constexpr std::string_view kSocketLinkPrefix = "socket:[";

// The inode stays text, so that it compares equal to the keys socketOwners cuts out of the link
// targets.
struct TcpLine {
    std::string local;
    std::string remote;
    std::string state;
    std::string inode;
};

// The kernel prints each 32-bit word of an address in host order.
bool wordBytes(const std::string& hex, size_t at, uint8_t* out) {
    uint32_t word = 0;
    try {
        word = uint32_t(std::stoul(hex.substr(at, 8), nullptr, 16));
    } catch (const std::logic_error&) {  // not hexadecimal, or out of range
        return false;
    }
    // Copying the integer's own memory restores the network order inet_ntop expects: on a
    // little-endian machine 0x0100007F lies in memory as 7F 00 00 01, which is 127.0.0.1.
    std::memcpy(out, &word, sizeof word);
    return true;
}

// "0100007F:283A" -> "127.0.0.1:10298"; IPv6 in brackets.
std::string endpointText(const std::string& field) {
    const size_t colon = field.find(':');
    // A field that cannot be decoded is returned unchanged, here and below, so its row is not
    // lost.
    if (colon == std::string::npos) return field;
    const std::string address = field.substr(0, colon);
    unsigned long port = 0;
    try {
        port = std::stoul(field.substr(colon + 1), nullptr, 16);
    } catch (const std::logic_error&) {
        return field;
    }
    std::array<uint8_t, 16> bytes{};
    char text[INET6_ADDRSTRLEN] = {};
    const bool v6 = address.size() == 32;
    if (!v6 && address.size() != 8) return field;
    for (size_t word = 0; word < address.size() / 8; ++word)
        if (!wordBytes(address, word * 8, bytes.data() + word * 4)) return field;
    if (!inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), text, sizeof text)) return field;
    return v6 ? fmt::format("[{}]:{}", text, port) : fmt::format("{}:{}", text, port);
}

std::string stateName(const std::string& hex) {
    static const std::map<std::string, std::string> kNames = {
        {"01", "ESTABLISHED"}, {"02", "SYN_SENT"},   {"03", "SYN_RECEIVED"}, {"04", "FIN_WAIT_1"},
        {"05", "FIN_WAIT_2"},  {"06", "TIME_WAIT"},  {"07", "CLOSED"},       {"08", "CLOSE_WAIT"},
        {"09", "LAST_ACK"},    {"0A", "LISTENING"}, {"0B", "CLOSING"}};
    auto it = kNames.find(hex);
    // A code outside the table is shown as the kernel printed it.
    return it != kNames.end() ? it->second : hex;
}

std::vector<TcpLine> readTable(const fs::path& file) {
    std::vector<TcpLine> lines;
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        // The queue sizes and the timer are pairs joined by a colon, so each reads as one field. A
        // line with fewer than ten fields is dropped; anything after the inode is ignored.
        if (fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)
            lines.push_back({endpointText(local), endpointText(remote), stateName(state), inode});
    }
    return lines;
}

// Socket inode -> owning process id, for the processes we may look into.
std::map<std::string, std::string> socketOwners(const fs::path& procRoot) {
    std::map<std::string, std::string> owners;
    std::error_code error;
    for (fs::directory_iterator process(procRoot, error), end; !error && process != end; process.increment(error)) {
        const std::string pid = process->path().filename().string();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        // Kept apart from the outer error: a process that has ended, or whose fd folder may not be
        // read, is passed over without stopping the walk.
        std::error_code fdError;
        for (fs::directory_iterator fd(process->path() / "fd", fdError), fdEnd; !fdError && fd != fdEnd;
             fd.increment(fdError)) {
            std::error_code linkError;
            const std::string target = fs::read_symlink(fd->path(), linkError).string();
            // The length test also keeps the subtraction below from wrapping around.
            if (linkError || target.size() <= kSocketLinkPrefix.size() || target.rfind(kSocketLinkPrefix, 0) != 0)
                continue;
            // "socket:[12345]" has 14 characters, so 14 - 8 - 1 = 5 are kept: "12345". When
            // several processes share a socket, emplace keeps the first one met.
            owners.emplace(target.substr(kSocketLinkPrefix.size(), target.size() - kSocketLinkPrefix.size() - 1), pid);
        }
    }
    return owners;
}
}  // namespace

std::vector<TcpSocketRow> tcpSocketsUnder(const std::string& procRoot) {
    const fs::path root(procRoot);
    const auto owners = socketOwners(root);
    std::vector<TcpSocketRow> rows;
    for (const char* table : {"tcp", "tcp6"}) {
        for (const TcpLine& l : readTable(root / "net" / table)) {
            auto owner = owners.find(l.inode);
            rows.push_back({l.local, l.remote, l.state, owner != owners.end() ? owner->second : "-"});
        }
    }
    return rows;
}

std::vector<TcpSocketRow> tcpSockets() { return tcpSocketsUnder("/proc"); }

}  // namespace kelo::platform
