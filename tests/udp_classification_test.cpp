// Every datagram length the receive buffer takes, with assorted first bytes:
// the kind the receiver makes of it, and that the block never gets a byte the
// datagram did not carry.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "transport/kudp.h"

namespace kelo {
namespace {

constexpr uint8_t kSentinel = 0xEE;

struct Expected {
    int result;        // -1: nothing to dispatch
    size_t start;      // first datagram byte in the block
    bool headset;
};

// Written from the datagram table, independently of the receiver's code.
Expected expectedFor(const std::vector<uint8_t>& d) {
    const size_t n = d.size();
    if (n == 288 && d[0] == 'S') return {288, 0, false};
    if (n >= 1 && d[0] == 'U') return {int(n < 512 ? n : 512), 0, false};
    if (n == 64) return {64, 0, false};
    if (n < 5) return {-1, 0, false};
    if (d[0] == 10 && d[1] == 0 && d[2] == 0 && d[3] == 0 && n >= 120) {
        const size_t meaningful = n - 4 < 512 ? n - 4 : 512;
        return {int(meaningful), 4, true};
    }
    return {-1, 0, false};
}

TEST(UdpClassification, EveryLengthAndFirstByte) {
    KUDP udp(0);
    const uint16_t port = udp.LocalPort();
    ASSERT_NE(port, 0);
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    const std::vector<std::vector<uint8_t>> heads = {
        {0x00}, {'S'}, {'U'}, {0x69}, {0xA5}, {10, 0, 0, 0}, {10, 0, 0, 1}, {0x15, 0x04, 0x20, 0x78}, {0xFF}};
    const std::vector<uint8_t> followUp(64, 0x69);  // ends a call that answered an echo
    for (const auto& head : heads) {
        for (size_t n = 0; n <= kUdpReceiveBufferSize; ++n) {
            std::vector<uint8_t> d(n);
            for (size_t i = 0; i < n; ++i) d[i] = uint8_t(0x31 + i * 7 % 151);
            std::memcpy(d.data(), head.data(), std::min(n, head.size()));
            ::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            const bool echo = n == 32 && head.size() == 4 && head[0] == 0x15;
            if (echo) ::sendto(fd, followUp.data(), followUp.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);

            std::array<uint8_t, kReadBlockSize + 16> block;
            block.fill(kSentinel);
            uint32_t kind = 0;
            const uint8_t* payload = nullptr;
            const int result = udp.RecUdpData(block.data(), kind, payload);

            const std::vector<uint8_t>& handed = echo ? followUp : d;
            const Expected want = echo ? Expected{64, 0, false} : expectedFor(d);
            SCOPED_TRACE(testing::Message() << "length " << n << " first byte " << int(head[0]));
            ASSERT_EQ(result, want.result);
            const size_t meaningful = result > 0 ? size_t(result) : 0;
            ASSERT_TRUE(std::equal(block.begin(), block.begin() + meaningful, handed.begin() + want.start));
            for (size_t i = meaningful; i < block.size(); ++i) ASSERT_EQ(block[i], kSentinel) << "block byte " << i;
            ASSERT_EQ(kind, want.headset ? kHeadsetDatagramKind : 0u);
            if (want.headset) {
                ASSERT_TRUE(std::equal(payload, payload + kHeadsetPayloadLength, d.begin() + kHeadsetPayloadOffset));
            } else {
                ASSERT_EQ(payload, nullptr);
            }
        }
    }
    ::close(fd);
}

}  // namespace
}  // namespace kelo
