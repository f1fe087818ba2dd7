// What a datagram is, from its bytes alone: a table of hand-made datagrams
// written from the datagram table, then every length with assorted first bytes
// against an expectation written independently of the classifier's code.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "wire/datagram.h"

namespace kelo::wire {
namespace {

using Bytes = std::vector<uint8_t>;

// length bytes of filler, starting with head.
Bytes datagram(size_t length, const Bytes& head = {}) {
    Bytes bytes(length);
    // Since % binds like *, the filler is 0x31 plus (i * 7) % 151, which runs from 0x31 to 0xC7
    // and always fits a byte. It never yields 0 or 10, so filler cannot complete a headset kind by
    // chance, and without a head the first byte is 0x31, neither 'S' nor 'U'.
    for (size_t i = 0; i < length; ++i) bytes[i] = uint8_t(0x31 + i * 7 % 151);
    size_t i = 0;
    for (uint8_t b : head) {
        // A head longer than the datagram is cut: length 2 with head {10, 0, 0, 0} gives just 10,
        // 0. The sweep over every length relies on this for its shortest datagrams.
        if (i < length) bytes[i++] = b;
    }
    return bytes;
}

// data() of an empty vector may or may not be null, so the empty case passes null explicitly with
// size 0.
DatagramClass classify(const Bytes& d) { return classifyDatagram(d.empty() ? nullptr : d.data(), d.size()); }

// Text instead of the enumerator, so a failed comparison prints readable kinds. A new kind needs a
// case here: two kinds without one would both give "?" and compare equal.
const char* name(DatagramKind kind) {
    switch (kind) {
        case DatagramKind::EchoRequest: return "echo";
        case DatagramKind::Frame: return "frame";
        case DatagramKind::SRecord: return "S";
        case DatagramKind::URecord: return "U";
        case DatagramKind::Headset: return "headset";
        case DatagramKind::TooShort: return "short";
        case DatagramKind::Unknown: return "unknown";
    }
    return "?";
}

// Offset and length left at 0 mean nothing is to be dispatched. imuAt counts from the start of the
// datagram, not from the dispatch offset; unset, it expects a null record pointer.
struct Case {
    const char* what;
    Bytes bytes;
    DatagramKind kind;
    size_t offset = 0, length = 0;
    std::optional<size_t> imuAt = std::nullopt;
};

TEST(UdpClassification, HandMadeDatagrams) {
    // Rows sit on both sides of each limit. In the 120-byte headset row, dispatch starts at 4 and
    // covers 116 bytes; the record starts at 4 + 64 = 68, leaving 52 bytes for it.
    const std::vector<Case> cases = {
        {"echo request", datagram(32, {0x15, 0x04, 0x20, 0x78}), DatagramKind::EchoRequest},
        {"echo prefix, one byte short", datagram(31, {0x15, 0x04, 0x20, 0x78}), DatagramKind::Unknown},
        {"echo length, other last mark", datagram(32, {0x15, 0x04, 0x20, 0x79}), DatagramKind::Unknown},
        {"S record", datagram(288, {'S'}), DatagramKind::SRecord, 0, 288},
        {"S length, other tag", datagram(288, {'T'}), DatagramKind::Unknown},
        {"S tag, one byte short", datagram(287, {'S'}), DatagramKind::Unknown},
        {"U of one byte", Bytes{'U'}, DatagramKind::URecord, 0, 1},
        {"U bridge record", datagram(172, {'U'}), DatagramKind::URecord, 0, 172},
        {"U at the S length", datagram(288, {'U'}), DatagramKind::URecord, 0, 288},
        {"U longer than a block", datagram(1300, {'U'}), DatagramKind::URecord, 0, 1300},
        {"frame", datagram(64, {0x69, 0x01}), DatagramKind::Frame, 0, 64},
        {"frame length beats the headset kind", datagram(64, {10, 0, 0, 0}), DatagramKind::Frame, 0, 64},
        {"frame length beats the S tag", datagram(64, {'S'}), DatagramKind::Frame, 0, 64},
        {"empty", Bytes{}, DatagramKind::TooShort},
        {"four bytes", datagram(4, {0x69}), DatagramKind::TooShort},
        {"headset kind, four bytes", Bytes{10, 0, 0, 0}, DatagramKind::TooShort},
        {"headset", datagram(120, {10, 0, 0, 0, 0x69}), DatagramKind::Headset, 4, 116, 68},
        {"headset with more after the record", datagram(200, {10, 0, 0, 0}), DatagramKind::Headset, 4, 196, 68},
        {"headset kind, five bytes", datagram(5, {10, 0, 0, 0}), DatagramKind::Unknown},
        {"headset kind, one byte short of the frame", datagram(67, {10, 0, 0, 0}), DatagramKind::Unknown},
        {"headset frame without a record", datagram(68, {10, 0, 0, 0, 0x69}), DatagramKind::Headset, 4, 64},
        {"headset, one byte short of the record", datagram(119, {10, 0, 0, 0}), DatagramKind::Headset, 4, 115},
        {"kind 10 in the high byte", datagram(120, {0, 0, 0, 10}), DatagramKind::Unknown},
        {"kind 0x0100000A", datagram(120, {10, 0, 0, 1}), DatagramKind::Unknown},
        {"100 bytes of something else", datagram(100, {0x42, 0x01}), DatagramKind::Unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DatagramClass got = classify(c.bytes);
        EXPECT_STREQ(name(got.kind), name(c.kind));
        EXPECT_EQ(got.dispatchOffset, c.offset);
        EXPECT_EQ(got.dispatchLength, c.length);
        if (c.imuAt) {
            // Compares addresses, not contents: the record has to point into the caller's own
            // bytes, not into a copy.
            EXPECT_EQ(got.imuRecord, c.bytes.data() + *c.imuAt);
        } else {
            EXPECT_EQ(got.imuRecord, nullptr);
        }
    }
}

struct Expected {
    DatagramKind kind;
    size_t offset, length;
    bool imu;
};

// Written from the datagram table, independently of the classifier's code.
Expected expectedFor(const Bytes& d) {
    // The order of the checks is part of the expectation, and each length test comes before the
    // bytes it guards are read.
    const size_t n = d.size();
    if (n == 32 && d[0] == 0x15 && d[1] == 0x04 && d[2] == 0x20 && d[3] == 0x78)
        return {DatagramKind::EchoRequest, 0, 0, false};
    if (n == 288 && d[0] == 'S') return {DatagramKind::SRecord, 0, 288, false};
    // Ahead of the 64-byte check, so a 64-byte datagram starting with 'U' is a U record, while one
    // starting with 'S' or 10 is a frame.
    if (n >= 1 && d[0] == 'U') return {DatagramKind::URecord, 0, n, false};
    if (n == 64) return {DatagramKind::Frame, 0, 64, false};
    // From here on there are at least five bytes, so the four kind bytes below can be read.
    if (n < 5) return {DatagramKind::TooShort, 0, 0, false};
    // A whole frame after the kind needs 4 + 64 = 68 bytes, the inertial record another 52. Thus
    // 119 bytes give length 115 without a record, 120 give 116 with one.
    if (d[0] == 10 && d[1] == 0 && d[2] == 0 && d[3] == 0 && n >= 68)
        return {DatagramKind::Headset, 4, n - 4, n >= 120};
    return {DatagramKind::Unknown, 0, 0, false};
}

TEST(UdpClassification, EveryLengthAndFirstByte) {
    const std::vector<Bytes> heads = {{0x00}, {'S'}, {'U'}, {0x69}, {0xA5}, {10, 0, 0, 0}, {10, 0, 0, 1},
                                      {0x15, 0x04, 0x20, 0x78}, {0xFF}};
    // Beyond the receiver's 1300-byte buffer: the classifier has no limit of its own.
    constexpr size_t kLongest = 1400;
    for (const Bytes& head : heads) {
        for (size_t n = 0; n <= kLongest; ++n) {
            // Has to outlive got, whose imuRecord may point into it.
            const Bytes d = datagram(n, head);
            // The cast makes the byte print as a number rather than a character.
            SCOPED_TRACE(testing::Message() << "length " << n << " first byte " << int(head[0]));
            const DatagramClass got = classify(d);
            const Expected want = expectedFor(d);
            // ASSERT rather than EXPECT: the first mismatch ends the test instead of repeating
            // over thousands of lengths.
            ASSERT_STREQ(name(got.kind), name(want.kind));
            ASSERT_EQ(got.dispatchOffset, want.offset);
            ASSERT_EQ(got.dispatchLength, want.length);
            // Nothing named lies outside the datagram.
            ASSERT_LE(got.dispatchOffset + got.dispatchLength, n);
            if (want.imu) {
                ASSERT_EQ(got.imuRecord, d.data() + kHeadsetPayloadOffset);
                ASSERT_LE(kHeadsetPayloadOffset + kHeadsetPayloadLength, n);
            } else {
                ASSERT_EQ(got.imuRecord, nullptr);
            }
        }
    }
}

}  // namespace
}  // namespace kelo::wire
