// The bind diagnostic read from a hand-made /proc tree: addresses, ports and
// states of both tables, and the owning process found through its fds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/bind_diagnostic.h"
#include "platform/posix/tcp_sockets.h"
#include "support/isolation.h"
#include "support/zmq_fixture.h"

namespace kelo::test {
namespace {
namespace fs = std::filesystem;

// The listing of a /proc tree laid out below root.
std::string tcpSocketListing(const std::string& root) {
    return platform::tcpSocketListing(platform::tcpSocketsUnder(root));
}

// The first line of a table holds column names and no socket, so both fake tables start with it.
const char* kTcpHeader =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

// Addresses are hexadecimal in the table's byte order, which is reversed within each 32-bit word
// on a little-endian machine: 0100007F is 127.0.0.1. Ports read straight, so 283A is 10298 and
// C350 is 50000. State 0A is listening and 01 is established. The last tcp row without any columns
// must be passed over.
fs::path fakeProc() {
    const fs::path root = fs::path(isolatedRoot()) / "proc";
    fs::create_directories(root / "net");
    fs::create_directories(root / "4242" / "fd");
    fs::create_directories(root / "self" / "fd");
    std::ofstream(root / "net" / "tcp")
        << kTcpHeader
        << "   0: 0100007F:283A 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 55555 1 0 100 0 0 10 0\n"
        << "   1: 0100007F:283A 0200007F:C350 01 00000000:00000000 00:00000000 00000000  1000        0 0 1 0 100 0 0 10 0\n"
        << "garbage\n";
    std::ofstream(root / "net" / "tcp6")
        << kTcpHeader
        << "   0: 00000000000000000000000001000000:283B 00000000000000000000000000000000:0000 0A 00000000:00000000 "
           "00:00000000 00000000  1000        0 66666 1 0 100 0 0 10 0\n";
    // The links dangle on purpose, because the owner is found from the link's text: inode 55555
    // here matches the first tcp row. The /dev/null link is a descriptor that is no socket.
    fs::create_symlink("socket:[55555]", root / "4242" / "fd" / "7");
    fs::create_symlink("/dev/null", root / "4242" / "fd" / "1");
    fs::create_symlink("socket:[66666]", root / "self" / "fd" / "3");  // not a process id: skipped
    return root;
}

}  // namespace

TEST(BindDiagnostic, ListsBothTablesWithStatesAndOwners) {
    const std::string listing = tcpSocketListing(fakeProc().string());
    // The space after the port keeps 10298 from matching the start of a longer number.
    const std::string listening = lineWith(listing, "127.0.0.1:10298 ");
    EXPECT_NE(listening.find("0.0.0.0:0"), std::string::npos) << listening;
    EXPECT_NE(listening.find("LISTENING"), std::string::npos) << listening;
    // The owner is the last column, so the line ends with the folder name 4242.
    EXPECT_EQ(listening.substr(listening.size() - 4), "4242") << listening;

    // Looked up by its remote end, since the listening row has the same local address.
    const std::string established = lineWith(listing, "127.0.0.2:50000");
    EXPECT_NE(established.find("ESTABLISHED"), std::string::npos) << established;
    EXPECT_EQ(established.back(), '-') << "no process owns inode 0";

    const std::string v6 = lineWith(listing, "[::1]:10299");
    EXPECT_NE(v6.find("[::]:0"), std::string::npos) << v6;
    EXPECT_EQ(v6.back(), '-') << "only numeric process folders are searched";
    EXPECT_EQ(listing.find("garbage"), std::string::npos);
    EXPECT_NE(listing.find("Proto"), std::string::npos);
}

// A tree without the tables gives the header alone.
TEST(BindDiagnostic, ATreeWithoutTheTablesGivesTheHeaderAlone) {
    // The folder is never created, so neither table can be opened, and no row may appear.
    const std::string empty = tcpSocketListing((fs::path(isolatedRoot()) / "nothing").string());
    EXPECT_EQ(empty.find("TCP "), std::string::npos);
}

}  // namespace kelo::test
