/*
 * Picks the cipher's start from a frame's kind byte and deciphers a copy, leaving the received
 * bytes untouched.
 */
#include "wire/frame_cipher.h"

#include <algorithm>

namespace kelo::wire {

std::optional<size_t> trackingCipherStart(uint8_t kind) {
    switch (kind) {
        case kCurrentFrame: return kCurrentCipherStart;
        case kLeftHandFrame:
        case kRightHandFrame:
        case kSplitFirstHalf:
        case kSplitSecondHalf: return kFirstGenCipherStart;
        default: return std::nullopt;
    }
}

Frame decipheredCopy(const uint8_t* frame, const xxtea::Key& key) {
    Frame copy{};
    std::copy_n(frame, kFrameSize, copy.begin());
    // Byte 0 lies before either cipher start, so the kind can be read while the rest is still
    // enciphered.
    if (const auto start = trackingCipherStart(copy[0])) xxtea::decipherFrame(copy.data() + *start, key);
    return copy;
}

}  // namespace kelo::wire
