#pragma once
// The kit's side of the firmware-version query: it answers each query frame
// the library sends like the devices do. A first-generation query (AA 55 02
// 01) gets one 0xAA reply with all four versions, enciphered; a query of the
// current protocol (AA 55 01, the device in byte 4) gets AC 55 01 with the
// version of the device asked. Replies can be dropped and can carry all-zero
// versions, to exercise the library's repeats and checks.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "sim/frame_encoder.h"
#include "wire/xxtea.h"

namespace kelo::sim {

struct KitVersion {
    uint8_t a = 0;
    uint8_t b = 0;
    uint8_t c = 0;
    bool operator==(const KitVersion&) const = default;
};

struct VersionReplySettings {
    KitVersion head{2, 1, 5};
    KitVersion left{2, 9, 1};
    KitVersion right{2, 8, 3};
    KitVersion base{2, 2, 0};
    // Every dropEvery-th query goes unanswered (0: none).
    unsigned dropEvery = 0;
    // The first zeroFirst answers carry the version 0.0.0.
    unsigned zeroFirst = 0;
};

// Mark byte of a first-generation triple. A device that has not told its
// version yet sends (0x91, 0, 4), so a kit configured with version 0.4 plays
// one that never does.
constexpr uint8_t kFirstGenVersionMark = 0x91;

// One thread at a time.
class VersionResponder {
public:
    // key: the cipher key of first-generation replies, the library's own.
    VersionResponder(VersionReplySettings settings, const xxtea::Key& key);

    // The kit's reply to one frame the library sent; none when the frame is
    // no version query, asks a device the kit does not have, or is dropped.
    std::optional<Frame> answer(const uint8_t* frame, size_t length);

    struct Counts {
        uint64_t queries = 0;
        uint64_t answered = 0;
        uint64_t dropped = 0;
    };
    Counts counts() const { return m_Counts; }

private:
    KitVersion versionFor(uint8_t target) const;
    KitVersion reported(const KitVersion& v) const;

    VersionReplySettings m_Settings;
    xxtea::Key m_Key;
    Counts m_Counts;
};

}  // namespace kelo::sim
