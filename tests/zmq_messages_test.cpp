// The ROUTER request rules and the DEALER message fields, read from bytes
// written out by hand.
#include <gtest/gtest.h>

#include "publish/zmq_messages.h"

namespace kelo::test {

// The order of the checks matters: byte 0 equal to 200, then byte 3 equal to 1, then byte 4 equal
// to 1, and haptics for all the rest. The first two rows satisfy several rules at once to pin that
// order down.
TEST(ZmqMessages, RequestKindsByTheFirstRuleThatMatches) {
    struct Case {
        const char* name;
        std::vector<std::pair<size_t, uint8_t>> bytes;
        RequestKind want;
    };
    const std::vector<Case> cases = {
        {"M1 wins over both flags", {{0, 200}, {3, 1}, {4, 1}}, RequestKind::eM1Haptic},
        {"flag set wins over flag clear", {{1, 0x40}, {3, 1}, {4, 1}}, RequestKind::eFlagSet},
        {"flag clear", {{2, 0x40}, {4, 1}}, RequestKind::eFlagClear},
        {"flag bytes other than 1", {{1, 0x40}, {3, 2}, {4, 255}}, RequestKind::eHaptic},
        {"all zero", {}, RequestKind::eHaptic},
        {"byte 0 other than 200", {{0, 199}, {1, 9}}, RequestKind::eHaptic},
    };
    for (const Case& c : cases) {
        ZmqMessage m{};
        for (auto [offset, value] : c.bytes) m[offset] = value;
        EXPECT_EQ(requestKind(m), c.want) << c.name;
    }
}

TEST(ZmqMessages, CommandTextEndsAtZeroAtWhatArrivedOrAtByte64) {
    ZmqMessage m{};
    m[0] = 110;
    // Byte 4 holds 'e', so a count of 10 leaves bytes 4 to 9, "efghij". The zero put at byte 7
    // later leaves "efg".
    for (size_t i = 4; i < 64; ++i) m[i] = uint8_t('a' + i % 26);
    EXPECT_EQ(commandText(m, 64).size(), 60u) << "no zero byte: the 60 bytes after the type";
    EXPECT_EQ(commandText(m, 1000).size(), 60u) << "a longer frame was cut at 64";
    EXPECT_EQ(commandText(m, 10), std::string("efghij")) << "bytes after what arrived are not the text";
    // Two bytes do not even fill the 4-byte type, so the text length must stop at zero and not
    // become 2 - 4.
    EXPECT_EQ(commandText(m, 2), std::string());
    m[7] = 0;
    EXPECT_EQ(commandText(m, 64), std::string("efg"));
    m[4] = 0;
    EXPECT_EQ(commandText(m, 64), std::string());
}

TEST(ZmqMessages, NeedUpdateMessageBytes) {
    // Four different bytes make a wrong byte order visible: the value goes out lowest byte first,
    // as 0D 0C 0B 0A from byte 4.
    const ZmqMessage m = needUpdateMessage(0x0A0B0C0D);
    EXPECT_EQ(std::vector<uint8_t>(m.begin(), m.begin() + 8),
              (std::vector<uint8_t>{201, 0, 0, 0, 0x0D, 0x0C, 0x0B, 0x0A}));
    for (size_t i = 8; i < 64; ++i) EXPECT_EQ(m[i], 0) << "byte " << i;
    EXPECT_EQ(messageType(m), uint32_t(eDevNeedUpdate));
}

}  // namespace kelo::test
