#pragma once
// The first generation's hand frames: 0x10 the left hand, 0x11 the right hand
// with the head and the base station. Always enciphered; the hands' poses
// come from their inertial filters.
#include <cstdint>
#include <optional>

#include "decode/first_gen_shared.h"
#include "wire/frame.h"

namespace kelo {

class TrackingState;

class HandFrameDecoder {
public:
    explicit HandFrameDecoder(FirstGenShared& shared) : m_Shared(shared) {}
    void decode(TrackingState& state, const uint8_t* frame);

private:
    HeadData decodeHead(TrackingState& state, const HeadData& previous) const;
    void freezeHead(HeadData& head);
    void countPackLoss(TrackingState& state, int hand);

    FirstGenShared& m_Shared;
    // The frame being decoded, deciphered; the caller's bytes stay as received.
    Frame m_Deciphered{};
    // Empty until the first decoded head is stored: a head still from its
    // first frame on is compared with itself, never with a zero head.
    std::optional<HeadData> m_FreezeCache;
    int m_FreezeCount = 0;
};

}  // namespace kelo
