#pragma once
// The router target's blocks: the first byte says how the rest becomes what
// the transport hands over. A raw block goes as it is (any length: bridge
// records, replies, garbage). The others are the plain text of one frame of a
// kind, bytes 1 .. 62 (missing ones zero), which the target seals (CRC in
// byte 63) and enciphers with the configured key as a kit does, so that the
// decoders behind the CRC and the cipher see the fuzzer's bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "wire/crc8.h"
#include "wire/frame.h"
#include "wire/xxtea.h"

namespace kelo::fuzz {

enum class Sealing : uint8_t {
    Raw = 0,
    Current = 1,     // 0x69: sealed; enciphered from byte 2 when the data check is on
    LeftHand = 2,    // 0x10, 0x11, 0xA5, 0xA6: sealed, enciphered from byte 1
    RightHand = 3,
    SplitFirst = 4,
    SplitSecond = 5,
    FirstGenReply = 6,  // 0xAA: enciphered from byte 1, not sealed (its reader checks no CRC)
    NoticeC5 = 7,       // 0xC5: sealed, plain
};
constexpr uint8_t kSealingCount = 8;

// Bytes 1 .. 62 of a frame: what a sealed block carries.
constexpr size_t kPlainTextBytes = kFrameSize - 2;

inline std::optional<uint8_t> sealedKind(Sealing sealing) {
    switch (sealing) {
        case Sealing::Current: return wire::kCurrentFrame;
        case Sealing::LeftHand: return wire::kLeftHandFrame;
        case Sealing::RightHand: return wire::kRightHandFrame;
        case Sealing::SplitFirst: return wire::kSplitFirstHalf;
        case Sealing::SplitSecond: return wire::kSplitSecondHalf;
        case Sealing::FirstGenReply: return wire::kFirstGenReply;
        case Sealing::NoticeC5: return wire::kNoticeC5;
        case Sealing::Raw: break;
    }
    return std::nullopt;
}

// What the transport hands over for one block.
inline std::vector<uint8_t> unsealBlock(std::span<const uint8_t> block, const xxtea::Key& key, bool dataCheck) {
    if (block.empty()) return {};
    const auto sealing = Sealing(block[0] % kSealingCount);
    const std::span<const uint8_t> text = block.subspan(1);
    const std::optional<uint8_t> kind = sealedKind(sealing);
    if (!kind) return {text.begin(), text.end()};
    std::vector<uint8_t> frame(kFrameSize, 0);
    frame[0] = *kind;
    std::copy_n(text.begin(), std::min(text.size(), kPlainTextBytes), frame.begin() + 1);
    if (sealing != Sealing::FirstGenReply) sealFrame(frame.data());
    if (sealing == Sealing::Current) {
        if (dataCheck) xxtea::encipherFrame(frame.data() + 2, key);
    } else if (sealing != Sealing::NoticeC5) {
        xxtea::encipherFrame(frame.data() + 1, key);
    }
    return frame;
}

// Seed side: the block that unsealBlock turns into the frame a kit sent
// (enciphered as unsealBlock enciphers it).
inline std::vector<uint8_t> sealedBlock(Sealing sealing, std::span<const uint8_t> sent, const xxtea::Key& key,
                                        bool dataCheck) {
    std::vector<uint8_t> plain(sent.begin(), sent.end());
    plain.resize(std::max(plain.size(), kFrameSize), 0);
    if (sealing == Sealing::Current) {
        if (dataCheck) xxtea::decipherFrame(plain.data() + 2, key);
    } else if (sealing != Sealing::NoticeC5 && sealing != Sealing::Raw) {
        xxtea::decipherFrame(plain.data() + 1, key);
    }
    std::vector<uint8_t> block{uint8_t(sealing)};
    if (sealing == Sealing::Raw) {
        block.insert(block.end(), sent.begin(), sent.end());
    } else {
        block.insert(block.end(), plain.begin() + 1, plain.begin() + 1 + kPlainTextBytes);
    }
    return block;
}

}  // namespace kelo::fuzz
