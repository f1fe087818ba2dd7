#pragma once
// The router target's blocks: the first byte says how the rest becomes what
// the transport hands over. A raw block goes as it is (any length: bridge
// records, replies, garbage). The others are the plain text of one frame of a
// kind, from byte 1 on (missing bytes zero), which the target seals (CRC in
// byte 63) and enciphers with the configured key as a kit does, so that the
// decoders behind the CRC and the cipher see the fuzzer's bytes. With
// kUnsealed the text runs to byte 63 and no CRC is written: the split pairs
// of layout class 2 and the version replies carry none.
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
    FirstGenReply = 6,  // 0xAA: enciphered from byte 1
    NoticeC5 = 7,       // 0xC5: sealed, plain
};
constexpr uint8_t kSealingCount = 8;
constexpr uint8_t kUnsealed = 0x08;

// Bytes 1 .. 62 of a frame: what a sealed block carries; 1 .. 63 unsealed.
constexpr size_t kPlainTextBytes = kFrameSize - 2;
constexpr size_t kUnsealedTextBytes = kFrameSize - 1;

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
    const bool seal = (block[0] & kUnsealed) == 0;
    const std::span<const uint8_t> text = block.subspan(1);
    const std::optional<uint8_t> kind = sealedKind(sealing);
    if (!kind) return {text.begin(), text.end()};
    std::vector<uint8_t> frame(kFrameSize, 0);
    frame[0] = *kind;
    std::copy_n(text.begin(), std::min(text.size(), seal ? kPlainTextBytes : kUnsealedTextBytes), frame.begin() + 1);
    if (seal) sealFrame(frame.data());
    if (sealing == Sealing::Current) {
        if (dataCheck) xxtea::encipherFrame(frame.data() + 2, key);
    } else if (sealing != Sealing::NoticeC5) {
        xxtea::encipherFrame(frame.data() + 1, key);
    }
    return frame;
}

// Seed side: the block that unsealBlock turns into the frame a kit sent
// (enciphered as unsealBlock enciphers it); unsealed when the kit wrote no CRC.
inline std::vector<uint8_t> sealedBlock(Sealing sealing, std::span<const uint8_t> sent, const xxtea::Key& key,
                                        bool dataCheck) {
    if (sealing == Sealing::Raw) {
        std::vector<uint8_t> block{uint8_t(sealing)};
        block.insert(block.end(), sent.begin(), sent.end());
        return block;
    }
    std::vector<uint8_t> plain(sent.begin(), sent.end());
    plain.resize(std::max(plain.size(), kFrameSize), 0);
    if (sealing == Sealing::Current) {
        if (dataCheck) xxtea::decipherFrame(plain.data() + 2, key);
    } else if (sealing != Sealing::NoticeC5) {
        xxtea::decipherFrame(plain.data() + 1, key);
    }
    const bool seal = frameIntact(plain.data());
    std::vector<uint8_t> block{uint8_t(uint8_t(sealing) | (seal ? 0 : kUnsealed))};
    block.insert(block.end(), plain.begin() + 1, plain.begin() + 1 + ptrdiff_t(seal ? kPlainTextBytes : kUnsealedTextBytes));
    return block;
}

}  // namespace kelo::fuzz
