#pragma once
// The first-generation frame kinds (hand frames 0x10/0x11, split halves
// 0xA5/0xA6) and the 0x55 bridge record are decoded behind this interface,
// into the same tracking state as the current protocol's frames.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "decode/bridge_record_decoder.h"
#include "decode/first_gen_shared.h"
#include "decode/hand_frame_decoder.h"
#include "decode/split_frame_decoder.h"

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

// What the first-generation decoders are built with.
struct FirstGenLinks {
    fusion::ControllerFilters& filters;
    const FrameKeyHolder& frameKey;
    platform::File* statisticsFile = nullptr;  // not owned; null for none
    std::function<bool()> logPackLost;       // empty: the "bLogPackLost" setting
    int64_t nowMs = 0;                       // construction time (the stillness holds)
};
using FirstGenFactory = std::function<std::unique_ptr<IFirstGenDecoder>(const FirstGenLinks&)>;

// One decoder per frame kind over their shared state.
class FirstGenDecoder final : public IFirstGenDecoder {
public:
    explicit FirstGenDecoder(const FirstGenLinks& links);
    void DecodeHandFrame(TrackingState& state, uint8_t* frame) override { m_Hand.decode(state, frame); }
    void DecodeSplitFrame(TrackingState& state, uint8_t* frame) override { m_Split.decode(state, frame); }
    void DevodeData55(TrackingState& state, const uint8_t* record, size_t length) override {
        m_Bridge.DevodeData55(state, record, length);
    }
    void RunRecenterStep(TrackingState& state, int hand) override;

    FirstGenShared& shared() { return m_Shared; }

private:
    FirstGenShared m_Shared;
    HandFrameDecoder m_Hand{m_Shared};
    SplitFrameDecoder m_Split;
    BridgeRecordDecoder m_Bridge;
};

}  // namespace kelo
