#pragma once
// The packet decoder: one decoder per frame kind (the current protocol's 0x69
// frames, the first-generation kinds and the bridge record), each turning its
// bytes into updates of the tracking state it is given.
#include <functional>
#include <memory>

#include "base/client_events.h"
#include "decode/first_gen_decoder.h"
#include "decode/frame69_decoder.h"
#include "decode/frame_decoder.h"
#include "decode/outbound_frames.h"
#include "decode/tracking_state.h"
#include "fusion/controller_filter.h"
#include "fusion/head_fusion.h"
#include "platform/clock.h"

namespace kelo {

class IPublisher;

// What the decoder reports to and sends through; empty members of the
// dependencies get the production defaults.
struct DecoderDependencies {
    const platform::IClock* clock = nullptr;
    std::shared_ptr<IHeadFusion> headFusion;
    // Makes the first-generation decoder from the filters and the key; empty:
    // the library's own.
    FirstGenFactory firstGen;
    // KeloPackLost.txt, owned by the caller; null for none.
    platform::File* statisticsFile = nullptr;
    // Whether the packet-loss statistics run; empty: the "bLogPackLost" setting.
    std::function<bool()> logPackLost;
};

class KELO_ZeroMQ final : public IFrameDecoder {
public:
    KELO_ZeroMQ(TrackingState& state, ClientEvents& events, IPublisher& publisher, OutboundFrames& outbound,
                DecoderDependencies dependencies = {});
    ~KELO_ZeroMQ() override;
    KELO_ZeroMQ(const KELO_ZeroMQ&) = delete;
    KELO_ZeroMQ& operator=(const KELO_ZeroMQ&) = delete;

    void DevodeData69(uint8_t* frame, IHeadImuSource& imu) override { m_Frame69.DevodeData69(frame, imu); }
    void DecodeHandFrame(uint8_t* frame) override;
    void DecodeSplitFrame(uint8_t* frame) override;
    void DevodeData55(const uint8_t* record, size_t length) override;
    void ResetConfigs() override;
    void ResetData() override;

    void EnableDataCheck(bool on) override { m_Frame69.EnableDataCheck(on); }
    bool IsDataCheckEnabled() const override { return m_Frame69.IsDataCheckEnabled(); }
    void SetFrameKey(const xxtea::Key& key) override { m_FrameKey.store(key); }

    // Read by tests (frame thread).
    int deviceVersion() const { return m_Frame69.deviceVersion(); }
    const auto& lastAirPayload() const { return m_Frame69.lastAirPayload(); }
    // The two hands' inertial filters, fed by the first-generation frames
    // (frame thread).
    fusion::ControllerFilters& controllerFilters() { return m_ControllerFilters; }

private:
    std::unique_ptr<IFirstGenDecoder> makeFirstGen(const DecoderDependencies& dependencies);

    TrackingState& m_State;
    FrameKeyHolder m_FrameKey;  // before the decoders that decipher with it
    Frame69Decoder m_Frame69;
    // Before the first-generation decoder, which is handed them.
    fusion::ControllerFilters m_ControllerFilters;
    std::unique_ptr<IFirstGenDecoder> m_FirstGen;
};

}  // namespace kelo
