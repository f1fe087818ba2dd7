// The bind diagnostic's file and the machine's own listing: a port this
// process listens on is there with its state and its owner.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/bind_diagnostic.h"
#include "platform/process.h"
#include "support/log_capture.h"
#include "support/raw_tcp.h"
#include "support/zmq_fixture.h"

namespace kelo::test {
namespace {
namespace fs = std::filesystem;
using platform::bindDiagnosticFileName;
using platform::writeBindDiagnostic;
}  // namespace

TEST(BindDiagnostic, FileNameAndAnUnwritableFile) {
    EXPECT_EQ(bindDiagnosticFileName(10314, 123456), "SocketPort10314_123456.txt");
    LogCapture logs;
    EXPECT_TRUE(writeBindDiagnostic("SocketPort10315_1.txt"));
    EXPECT_TRUE(fs::exists("SocketPort10315_1.txt"));
    EXPECT_FALSE(writeBindDiagnostic("no/such/folder/SocketPort10316_1.txt"));
    EXPECT_EQ(logs.count("could not be written"), 1);
}

TEST(BindDiagnostic, TheMachinesListingHasThisProcesssListeningPort) {
    RawTcpSocket listener;
    int port = 0;
    // A port found free may be taken by a test beside this one first.
    for (int attempt = 0; attempt < 5 && !listener.valid(); ++attempt)
        listener = RawTcpSocket::listenOn(port = freeTcpPort());
    ASSERT_TRUE(listener.valid());
    const std::string listing = platform::tcpSocketListing();
    const std::string line = lineWith(listing, "127.0.0.1:" + std::to_string(port) + " ");
    ASSERT_FALSE(line.empty()) << listing;
    EXPECT_NE(line.find("0.0.0.0:0"), std::string::npos) << line;
    EXPECT_NE(line.find("LISTENING"), std::string::npos) << line;
    if (ownerIsProcessZero(line)) GTEST_SKIP() << "the system's table names no owner of this process's socket: " << line;
    const std::string owner = std::to_string(platform::processId());
    EXPECT_EQ(line.substr(line.size() - owner.size() - 1), " " + owner) << line;
    EXPECT_NE(listing.find("Proto"), std::string::npos);
}

}  // namespace kelo::test
