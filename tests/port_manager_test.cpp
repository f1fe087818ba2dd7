// The port configuration: region bytes written by hand, the lookups they
// give, and the host-side writer working through the shared region.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/debugger_output.h"
#include "platform/memory_shared.h"
#include "platform/port_manager.h"
#include "support/log_capture.h"

namespace kelo {
namespace {

// Length field written byte by byte, then the text.
PortManager::RegionCopy regionWith(int32_t length, const std::string& text) {
    // Zeroed, because the row whose length reaches past the text into zeros depends on it.
    PortManager::RegionCopy region{};
    // Unsigned before shifting, so a negative length keeps its bit pattern: -1 becomes four FF
    // bytes. The low byte goes first: 4093 is stored as FD 0F 00 00.
    const uint32_t raw = uint32_t(length);
    region[0] = uint8_t(raw);
    region[1] = uint8_t(raw >> 8);
    region[2] = uint8_t(raw >> 16);
    region[3] = uint8_t(raw >> 24);
    // Only the copy is capped to the room after the length field; the length stays as given, so
    // the two can disagree.
    std::memcpy(region.data() + 4, text.data(), std::min(text.size(), region.size() - 4));
    return region;
}

// One region and the answers expected from three lookups, where -1 means no usable port.
struct PortCase {
    const char* what;
    int32_t length;  // -2: the text's own length
    std::string text;
    int receive, pub, custom;
};

TEST(PortManager, RegionContentsTable) {
    const std::string good = R"({"ReceiveDataPort":9000,"ZmqPUBScoketPort":10314})";
    // The range is checked on the whole number: cut to 16 bits, 70000 would become port 4464 and
    // -5 port 65531. 1e3 is refused because it is written as a floating-point number. The good
    // text has 49 bytes: a length of 52 takes in "abc" and 48 loses the closing brace, so both
    // fail to parse.
    const std::vector<PortCase> cases = {
        {"two members", -2, good, 9000, 10314, -1},
        {"the ends of the port range", -2, R"({"ReceiveDataPort":65535,"ZmqPUBScoketPort":1})", 65535, 1, -1},
        // No port: bound as their low 16 bits they would name another one.
        {"negative and zero", -2, R"({"ReceiveDataPort":-5,"ZmqPUBScoketPort":0,"CustomMsgSocketPort":-65536})",
         -1, -1, -1},
        {"above 65535", -2, R"({"ReceiveDataPort":70000,"ZmqPUBScoketPort":65536,"CustomMsgSocketPort":131072})",
         -1, -1, -1},
        {"string and fraction", -2, R"({"ReceiveDataPort":"9000","ZmqPUBScoketPort":10314.5,"CustomMsgSocketPort":1e3})", -1, -1, -1},
        {"bool, null, array", -2, R"({"ReceiveDataPort":true,"ZmqPUBScoketPort":null,"CustomMsgSocketPort":[1]})", -1, -1, -1},
        {"beyond int", -2, R"({"ReceiveDataPort":4294967296,"ZmqPUBScoketPort":-2147483649})", -1, -1, -1},
        {"not an object", -2, "[9000, 10314]", -1, -1, -1},
        {"not JSON", -2, "ReceiveDataPort=9000", -1, -1, -1},
        {"empty region", 0, "", -1, -1, -1},
        {"negative length", -1, good, -1, -1, -1},
        {"most negative length", INT32_MIN, good, -1, -1, -1},
        {"length above 4092", 4093, good, -1, -1, -1},
        {"length beyond the text into other bytes", int32_t(good.size()) + 3, good + "abc", -1, -1, -1},
        // The JSON parser takes a zero byte for the end of its input, so a
        // length that reaches into the zeros after the text still reads it.
        {"length beyond the text into zeros", int32_t(good.size()) + 10, good, 9000, 10314, -1},
        {"length short of the text", int32_t(good.size()) - 1, good, -1, -1, -1},
        {"whole region of text", 4092, std::string(4092, ' ') , -1, -1, -1},
    };
    for (const PortCase& c : cases) {
        SCOPED_TRACE(c.what);
        // -2 is swapped for the text's size here, so it cannot itself serve as a bad length; -1
        // and INT32_MIN do that.
        PortManager ports(regionWith(c.length == -2 ? int32_t(c.text.size()) : c.length, c.text));
        EXPECT_EQ(ports.GetPort("ReceiveDataPort"), c.receive);
        EXPECT_EQ(ports.GetPort("ZmqPUBScoketPort"), c.pub);
        EXPECT_EQ(ports.GetPort("CustomMsgSocketPort"), c.custom);
        EXPECT_EQ(ports.GetPort("ZmqReceiveScoketPort"), -1);
    }
    // 4092 bytes of text ending exactly at the region's end.
    std::string padded = good + std::string(4092 - good.size(), ' ');
    // The row of 4092 spaces gives -1 whether or not that length is taken; 49 bytes of JSON and
    // 4043 spaces show that it is.
    EXPECT_EQ(PortManager(regionWith(4092, padded)).GetPort("ReceiveDataPort"), 9000);
}

TEST(PortManager, NumberOutsideThePortRangeIsLoggedAsMissing) {
    // Made before the PortManager, so that lines logged while it is built count too.
    test::LogCapture log;
    const std::string text = R"({"ReceiveDataPort":70000,"ZmqPUBScoketPort":-1,"CustomMsgSocketPort":9000})";
    PortManager ports(regionWith(int32_t(text.size()), text));
    EXPECT_EQ(ports.GetPort("ReceiveDataPort"), -1);
    EXPECT_EQ(ports.GetPort("ZmqPUBScoketPort"), -1);
    EXPECT_EQ(ports.GetPort("CustomMsgSocketPort"), 9000);
    EXPECT_EQ(ports.GetPort("ZmqReceiveScoketPort"), -1);
    EXPECT_EQ(log.count("ReceiveDataPort = 70000 is not a port (1 … 65535); taken as missing"), 1);
    EXPECT_EQ(log.count("ZmqPUBScoketPort = -1 is not a port"), 1);
    // Only what is there and wrong is logged.
    EXPECT_EQ(log.count("is not a port"), 2);
}

TEST(PortManager, LookupIsWrittenToTheDebuggerOutput) {
    std::vector<std::string> texts;
    // The lambda refers to texts, so the capture is taken off before texts goes away, and ahead of
    // the ASSERT, which may leave the function early.
    kelo::log::setDebugOutputCapture([&](std::string_view text) { texts.emplace_back(text); });
    // The text has 27 bytes, so a length of 28 takes in one zero byte, which ends the JSON.
    PortManager ports(regionWith(28, R"({"ReceiveDataPort":9000}   )"));
    ports.GetPort("ReceiveDataPort");
    ports.GetPort("CustomMsgSocketPort");
    kelo::log::setDebugOutputCapture({});
    ASSERT_EQ(texts.size(), 2u);
    // GBK bytes of "PortManager 从KeloZoze共享内存中获取端口信息，端口名称:…，值:…".
    const std::string head =
        "PortManager \xB4\xD3KeloZoze\xB9\xB2\xCF\xED\xC4\xDA\xB4\xE6\xD6\xD0\xBB\xF1\xC8\xA1\xB6\xCB\xBF"
        "\xDA\xD0\xC5\xCF\xA2\xA3\xAC\xB6\xCB\xBF\xDA\xC3\xFB\xB3\xC6:";
    EXPECT_EQ(texts[0], head + "ReceiveDataPort\xA3\xAC\xD6\xB5:9000");
    // A missing port is written out as well, with -1 as its value.
    EXPECT_EQ(texts[1], head + "CustomMsgSocketPort\xA3\xAC\xD6\xB5:-1");
}

// The first check needs a region without a configuration, so tests that write to the shared region
// belong below this one.
TEST(PortManager, ReadsWhatTheHostWroteIntoTheSharedRegion) {
    // Never filled: zeros, no configuration.
    EXPECT_EQ(PortManager().GetPort("ReceiveDataPort"), -1);

    ASSERT_TRUE(writePortConfiguration(R"({"ReceiveDataPort":9000,"ZmqPUBScoketPort":10314,"Extra":"kept"})"));
    PortManager ports;
    EXPECT_EQ(ports.GetPort("ReceiveDataPort"), 9000);
    EXPECT_EQ(ports.GetPort("ZmqPUBScoketPort"), 10314);
    EXPECT_EQ(ports.GetPort("CustomMsgSocketPort"), -1);

    // A shorter text leaves nothing of the longer one behind.
    ASSERT_TRUE(writePortConfiguration(R"({"CustomMsgSocketPort":10316})"));
    std::vector<uint8_t> bytes;
    // Copied out under the lock, so the checks below need not hold it.
    PortManager::portRegion()->withLocked([&](uint8_t* data, size_t size) { bytes.assign(data, data + size); });
    const std::string text = R"({"CustomMsgSocketPort":10316})";
    // The low byte of the length is enough here, as the text has 29 bytes.
    EXPECT_EQ(bytes[0], text.size());
    EXPECT_EQ(std::string(bytes.begin() + 4, bytes.begin() + 4 + text.size()), text);
    // The text before had 64 bytes; without clearing, 35 of them would still follow these 29.
    EXPECT_TRUE(std::all_of(bytes.begin() + 4 + text.size(), bytes.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(PortManager().GetPort("CustomMsgSocketPort"), 10316);

    // With the 4-byte length this would take 4097 bytes, one more than the region has. Spaces are
    // no configuration, yet 4092 of them are taken: the size decides here, not the content.
    EXPECT_FALSE(writePortConfiguration(std::string(4093, ' ')));
    EXPECT_TRUE(writePortConfiguration(std::string(4092, ' ')));
}

TEST(PortManager, HostileLengthInTheSharedRegionIsHarmless) {
    // 4093 is the first length that is too long; -1 read as unsigned would be 4294967295.
    for (int32_t length : {-1, 4093, INT32_MAX}) {
        PortManager::portRegion()->withLocked([&](uint8_t* data, size_t) {
            std::memcpy(data, &length, sizeof length);
            // Fills all the room for text, leaving no zero byte that could end the input early.
            std::memset(data + 4, '{', 4092);
        });
        EXPECT_EQ(PortManager().GetPort("ReceiveDataPort"), -1) << length;
    }
}

}  // namespace
}  // namespace kelo
