// The virtual kit's answers to version queries, pinned with bytes written out
// by hand.
#include <gtest/gtest.h>

#include "sim/version_responder.h"

using namespace kelo;
using namespace kelo::sim;

namespace {
const xxtea::Key kKey{0x03020100, 0x07060504, 0x0B0A0908, 0x0F0E0D0C};

// Fills the rest of the frame with zeros, so comparing against the result also pins the bytes not
// listed. The list must not be longer than a frame, as the copy has no bound.
Frame bytes(std::initializer_list<uint8_t> head) {
    Frame f{};
    std::copy(head.begin(), head.end(), f.begin());
    return f;
}

std::optional<Frame> ask(VersionResponder& kit, const Frame& f) { return kit.answer(f.data(), f.size()); }
}  // namespace

TEST(SimVersionResponder, AnswersEachQueryLikeTheDevices) {
    // All four versions differ, so an answer taken from the wrong device shows up. In the short
    // replies, byte 4 repeats the target and bytes 9 to 11 hold its three numbers.
    VersionReplySettings settings;
    settings.head = {2, 1, 5};
    settings.left = {2, 9, 1};
    settings.right = {2, 8, 3};
    settings.base = {2, 2, 0};
    VersionResponder kit(settings, kKey);

    // AA 55 01 <target byte> <VersionTarget>: AC 55 01 with the asked device's version.
    struct Case {
        uint8_t target;
        Frame reply;
    };
    const Case cases[] = {
        {0x22, bytes({0xAC, 0x55, 0x01, 0x00, 0x22, 0, 0, 0, 0, 0x02, 0x09, 0x01})},
        {0x01, bytes({0xAC, 0x55, 0x01, 0x00, 0x01, 0, 0, 0, 0, 0x02, 0x01, 0x05})},
        {0x21, bytes({0xAC, 0x55, 0x01, 0x00, 0x21, 0, 0, 0, 0, 0x02, 0x02, 0x00})},
        {0x23, bytes({0xAC, 0x55, 0x01, 0x00, 0x23, 0, 0, 0, 0, 0x02, 0x08, 0x03})},
    };
    for (const Case& c : cases) {
        std::optional<Frame> reply = ask(kit, bytes({0xAA, 0x55, 0x01, 0x02, c.target}));
        ASSERT_TRUE(reply) << int(c.target);
        EXPECT_EQ(*reply, c.reply) << int(c.target);
    }

    // AA 55 02 01: one reply, bytes 1 .. 60 enciphered, all four triples.
    std::optional<Frame> reply = ask(kit, bytes({0xAA, 0x55, 0x02, 0x01}));
    ASSERT_TRUE(reply);
    Frame plain = *reply;
    xxtea::decipherFrame(plain.data() + 1, kKey);
    Frame expected = bytes({0xAA, 0x55, 0x03, 0x01});
    // Each group is the mark 0x91 and the first two numbers of a version, in the order head, left,
    // right, base. The third number is not sent: head 2, 1, 5 becomes 0x91, 2, 1.
    const uint8_t triples[12] = {0x91, 2, 1, 0x91, 2, 9, 0x91, 2, 8, 0x91, 2, 2};
    std::copy(std::begin(triples), std::end(triples), expected.begin() + 16);
    EXPECT_EQ(plain, expected);
    EXPECT_NE(*reply, expected) << "sent enciphered";

    // Not version queries, or no device of the kit: no answer, not counted.
    for (const Frame& other : {bytes({0xAA, 0x55, 0x00, 0xFF, 0x3F}), bytes({0xAA, 0x66, 0x40, 0x00}),
                               bytes({0xAA, 0x55, 0x01, 0x02, 0x07}), bytes({0xAA, 0x55, 0x02, 0x02}),
                               bytes({0x69, 0x01, 0x01})})
        EXPECT_FALSE(ask(kit, other)) << int(other[1]) << " " << int(other[2]);
    // The buffer does hold a valid target at byte 4, but the stated length of 4 ends just before
    // it, so the length must decide.
    EXPECT_FALSE(kit.answer(bytes({0xAA, 0x55, 0x01, 0x02, 0x22}).data(), 4)) << "too short for a target";
    // Four single-device queries and one for all devices make five; the six refused frames leave
    // both counts alone.
    EXPECT_EQ(kit.counts().queries, 5u);
    EXPECT_EQ(kit.counts().answered, 5u);
}

TEST(SimVersionResponder, DroppedAndAllZeroReplies) {
    VersionReplySettings settings;
    // Queries 3 and 6 get no reply and the first two replies are zeroed, so seven queries give 0,
    // 0, dropped, 1, 1, dropped, 1. Dropped queries still count as queries, hence 7 = 5 answered +
    // 2 dropped.
    settings.dropEvery = 3;
    settings.zeroFirst = 2;
    VersionResponder kit(settings, kKey);
    const Frame query = bytes({0xAA, 0x55, 0x01, 0x02, 0x01});
    std::vector<int> answers;  // -1 dropped, else the reply's second number
    for (int i = 0; i < 7; ++i) {
        std::optional<Frame> reply = ask(kit, query);
        answers.push_back(reply ? (*reply)[10] : -1);
        if (reply && (*reply)[10] == 0) {
            EXPECT_EQ((*reply)[9], 0) << "an all-zero version";
        }
    }
    EXPECT_EQ(answers, (std::vector<int>{0, 0, -1, 1, 1, -1, 1}));
    EXPECT_EQ(kit.counts().queries, 7u);
    EXPECT_EQ(kit.counts().answered, 5u);
    EXPECT_EQ(kit.counts().dropped, 2u);

    // A first-generation all-zero answer is empty triples, marks and all.
    VersionReplySettings zero;
    zero.zeroFirst = 1;
    // A new responder is needed because the earlier one has already used up its zeroed replies.
    VersionResponder firstGen(zero, kKey);
    std::optional<Frame> reply = ask(firstGen, bytes({0xAA, 0x55, 0x02, 0x01}));
    ASSERT_TRUE(reply);
    xxtea::decipherFrame(reply->data() + 1, kKey);
    // Bytes 16 to 27 are the four groups of three, so the 0x91 marks must be gone as well as the
    // numbers.
    for (size_t i = 16; i < 28; ++i) EXPECT_EQ((*reply)[i], 0) << "byte " << i;
}
