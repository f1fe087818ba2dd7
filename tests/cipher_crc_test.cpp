/*
 * Pins the cipher and the frame checksum to references outside their own code. The run-time and
 * compile-time cipher forms are each held to published vectors, then to each other on
 * pseudo-random blocks, and the frame variant is rebuilt by hand from the run-time form. The
 * table-driven CRC is compared with a bitwise one and a catalogue value. Inputs come from fixed
 * seeds, so a failure repeats exactly.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "wire/crc8.h"
#include "wire/xxtea.h"

using kelo::xxtea::Key;

namespace {
// Both word lists must have the same length, which also selects the cycle count.
struct XxteaVector {
    Key key;
    std::vector<uint32_t> plain;
    std::vector<uint32_t> enciphered;
};

// Published reference values for the standard cycle count 6 + 52/n.
const XxteaVector kVectors[] = {
    {{0, 0, 0, 0}, {0, 0}, {0x053704AB, 0x575D8C80}},
    {{0, 0, 0, 0}, {0x01020304, 0x05060708}, {0xE6911910, 0x0C35DCDA}},
    {{0x00112233, 0x44556677, 0x8899AABB, 0xCCDDEEFF}, {0x01020304, 0x05060708}, {0x961D49FC, 0x61FF12D6}},
    {{0x00112233, 0x44556677, 0x8899AABB, 0xCCDDEEFF}, {0x01234567, 0x89ABCDEF}, {0x34354989, 0xDD7D1A7A}},
    {{0, 0, 0, 0}, {0, 0, 0}, {0x5E3CD3F0, 0xE109E3CE, 0x79D7C945}},
    {{0, 0, 0, 0}, {0x00010203, 0x04050607, 0x08090A0B}, {0x5A545AAC, 0x684EB2CB, 0x3E1B8AA0}},
    {{0, 1, 2, 3}, {0, 1, 2, 3}, {0x3419501E, 0x9C1EF12D, 0x694842E0, 0x70918BB8}},
};
}  // namespace

TEST(Xxtea, PublishedVectorsEncipherAndDecipher) {
    for (const auto& v : kVectors) {
        auto words = v.plain;
        // Two words get 6 + 26 = 32 cycles, three get 6 + 17 = 23 and four get 6 + 13 = 19.
        unsigned cycles = kelo::xxtea::standardCycles(words.size());
        kelo::xxtea::encipher(words.data(), words.size(), v.key, cycles);
        EXPECT_EQ(words, v.enciphered);
        // Works on the words enciphered just above, so the second comparison closes a round trip.
        kelo::xxtea::decipher(words.data(), words.size(), v.key, cycles);
        EXPECT_EQ(words, v.plain);
    }
}

namespace {
// The compile-time form at the word count n of a vector, with the standard cycles.
template <size_t N>
void fixedRoundTrip(const XxteaVector& v) {
    // N must equal the vector's word count, because the fixed form takes a bare pointer and cannot
    // check it.
    constexpr unsigned kCycles = kelo::xxtea::standardCycles(N);
    auto words = v.plain;
    kelo::xxtea::encipherFixed<N, kCycles>(words.data(), v.key);
    EXPECT_EQ(words, v.enciphered);
    kelo::xxtea::decipherFixed<N, kCycles>(words.data(), v.key);
    EXPECT_EQ(words, v.plain);
}
}  // namespace

TEST(Xxtea, FixedFormIsPinnedByThePublishedVectors) {
    for (const auto& v : kVectors) {
        // A template argument cannot come from a run-time size, so each length needs its own case;
        // a vector of a new length fails here until one is added.
        switch (v.plain.size()) {
            case 2: fixedRoundTrip<2>(v); break;
            case 3: fixedRoundTrip<3>(v); break;
            case 4: fixedRoundTrip<4>(v); break;
            default: FAIL() << "no fixed form for " << v.plain.size() << " words";
        }
    }
}

namespace {
// A 32-bit xorshift generator. The state must not be zero, since zero would only produce zeros.
struct RandomWords {
    uint32_t state = 0x2545F491u;
    uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
};

// Random keys and blocks through the run-time form and the fixed form.
template <size_t N, unsigned Cycles>
void formsAgree(RandomWords& random) {
    for (int trial = 0; trial < 200; ++trial) {
        // Braced initialisation evaluates left to right, so the key words are drawn in a defined
        // order.
        const Key key{random.next(), random.next(), random.next(), random.next()};
        uint32_t plain[N];
        for (uint32_t& w : plain) w = random.next();
        uint32_t fixed[N], runTime[N];
        std::memcpy(fixed, plain, sizeof plain);
        std::memcpy(runTime, plain, sizeof plain);
        kelo::xxtea::encipherFixed<N, Cycles>(fixed, key);
        kelo::xxtea::encipher(runTime, N, key, Cycles);
        // A failed ASSERT leaves only this helper; the caller goes on to the next size.
        ASSERT_EQ(0, std::memcmp(fixed, runTime, sizeof fixed)) << N << " words, " << Cycles << " cycles";
        kelo::xxtea::decipherFixed<N, Cycles>(fixed, key);
        kelo::xxtea::decipher(runTime, N, key, Cycles);
        ASSERT_EQ(0, std::memcmp(fixed, plain, sizeof fixed)) << N << " words, " << Cycles << " cycles";
        ASSERT_EQ(0, std::memcmp(runTime, plain, sizeof runTime)) << N << " words, " << Cycles << " cycles";
    }
}
}  // namespace

TEST(Xxtea, RunTimeFormAgreesWithTheFixedFormOnRandomBlocks) {
    RandomWords random;
    // All sizes draw from one generator, so reordering these calls changes the blocks each one
    // gets.
    formsAgree<kelo::xxtea::kFrameWords, kelo::xxtea::kFrameCycles>(random);
    // The smallest case allowed: both neighbours of a word are the same other word.
    formsAgree<2, 1>(random);
    formsAgree<5, kelo::xxtea::standardCycles(5)>(random);
    formsAgree<15, kelo::xxtea::standardCycles(15)>(random);
    formsAgree<16, 3>(random);
}

TEST(Xxtea, FrameVariantIsFourCyclesOverFifteenLittleEndianWords) {
    Key key{0x00112233, 0x44556677, 0x8899AABB, 0xCCDDEEFF};
    uint8_t frame[64];
    // The factor 7 is odd, so all 64 values differ even after wrapping (i = 37 gives 260, stored
    // as 4), and a misplaced byte shows.
    for (int i = 0; i < 64; ++i) frame[i] = uint8_t(i * 7 + 1);
    uint8_t original[64];
    std::memcpy(original, frame, 64);

    // Starting at 2, the 60 bytes cover indexes 2 to 61.
    kelo::xxtea::encipherFrame(frame + 2, key);
    // Bytes outside the 60 enciphered ones stay as they were.
    EXPECT_EQ(frame[0], original[0]);
    EXPECT_EQ(frame[1], original[1]);
    EXPECT_EQ(frame[62], original[62]);
    EXPECT_EQ(frame[63], original[63]);

    // The same result by hand: words little-endian, core routine with 4 cycles.
    uint32_t words[15];
    for (int i = 0; i < 15; ++i) {
        // Reads the saved copy, as frame already holds the enciphered bytes.
        const uint8_t* b = original + 2 + 4 * i;
        words[i] = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    }
    kelo::xxtea::encipher(words, 15, key, 4);
    for (int i = 0; i < 15; ++i) {
        const uint8_t* b = frame + 2 + 4 * i;
        EXPECT_EQ(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24, words[i]);
    }

    kelo::xxtea::decipherFrame(frame + 2, key);
    EXPECT_EQ(0, std::memcmp(frame, original, 64));
}

namespace {
// Bit by bit, as the algorithm is defined: the table-driven one must agree.
uint8_t crcBitwise(const uint8_t* data, size_t length) {
    uint8_t crc = 0;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        // Shifts towards the low bit, so the polynomial 0x31 appears bit-reversed as 0x8C.
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? uint8_t((crc >> 1) ^ 0x8C) : uint8_t(crc >> 1);
    }
    return crc;
}
}  // namespace

TEST(Crc8Maxim, AgreesWithTheBitwiseDefinitionForEveryLength) {
    uint8_t data[100];
    uint32_t state = 12345;
    for (auto& b : data) {
        state = state * 1103515245u + 12345u;
        // Takes bits 16 to 23, because the low bits of such a generator repeat after short
        // periods.
        b = uint8_t(state >> 16);
    }
    // The bound is inclusive: lengths 0 to 100 cover the empty input and the whole array.
    for (size_t n = 0; n <= sizeof data; ++n) ASSERT_EQ(kelo::crc8Maxim(data, n), crcBitwise(data, n)) << n;
}

TEST(Crc8Maxim, CatalogueCheckValueAndSelfCheck) {
    const char* check = "123456789";
    // The length 9 leaves out the string's terminating zero.
    EXPECT_EQ(kelo::crc8Maxim(reinterpret_cast<const uint8_t*>(check), 9), 0xA1);
    EXPECT_EQ(kelo::crc8Maxim(nullptr, 0), 0);

    uint8_t frame[64] = {0x69, 0x01, 0x02};
    kelo::sealFrame(frame);
    EXPECT_TRUE(kelo::frameIntact(frame));
    // A CRC detects every single-bit change, so one flipped bit is enough to break the seal.
    frame[10] ^= 0x01;
    EXPECT_FALSE(kelo::frameIntact(frame));
}
