#pragma once
// The first-generation frame kinds (hand frames 0x10/0x11, split halves
// 0xA5/0xA6) and the 0x55 bridge record are decoded behind this interface,
// into the same tracking state as the current protocol's frames.
#include <cstddef>
#include <cstdint>

#include "platform/clock.h"

namespace kelo {

class TrackingState;

class IFirstGenDecoder {
public:
    virtual ~IFirstGenDecoder() = default;
    virtual void DecodeHandFrame(TrackingState& state, uint8_t* frame) = 0;
    virtual void DecodeSplitFrame(TrackingState& state, uint8_t* frame) = 0;
    virtual void DevodeData55(TrackingState& state, const uint8_t* record, size_t length) = 0;
    // Realigns the controller filters after a recenter double press of hand
    // 1 (left) or 2 (right); run by the first-generation publication.
    virtual void RunRecenterStep(TrackingState& state, int hand) = 0;
};

// This build decodes no first-generation frames: they are dropped with a
// warning at most once a minute.
class DroppingFirstGenDecoder final : public IFirstGenDecoder {
public:
    explicit DroppingFirstGenDecoder(const platform::IClock& clock) : m_Clock(clock) {}
    void DecodeHandFrame(TrackingState& state, uint8_t* frame) override;
    void DecodeSplitFrame(TrackingState& state, uint8_t* frame) override;
    void DevodeData55(TrackingState& state, const uint8_t* record, size_t length) override;
    void RunRecenterStep(TrackingState&, int) override {}

private:
    void drop();
    const platform::IClock& m_Clock;
    bool m_bWarned = false;
    int64_t m_LastWarnMs = 0;
};

}  // namespace kelo
