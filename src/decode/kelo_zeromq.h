#pragma once
// The packet decoder: one decoder per frame kind (the current protocol's 0x69
// frames, the first-generation kinds and the bridge record), each turning its
// bytes into updates of the tracking state it is given.
#include <functional>
#include <memory>

#include "decode/decoder_links.h"
#include "decode/first_gen_decoder.h"
#include "decode/frame69_decoder.h"
#include "decode/frame_decoder.h"
#include "fusion/controller_filter.h"
#include "fusion/head_fusion.h"

namespace kelo {

// The decoder's own parts; empty members get the production defaults.
struct DecoderDependencies {
    std::shared_ptr<IHeadFusion> headFusion;
    // Makes the first-generation decoder from the filters and the key; empty:
    // the library's own.
    FirstGenFactory firstGen;
    // Whether the packet-loss statistics run; empty: the "bLogPackLost" setting.
    std::function<bool()> logPackLost;
};

class KELO_ZeroMQ final : public IFrameDecoder {
public:
    explicit KELO_ZeroMQ(const DecoderLinks& links, DecoderDependencies dependencies = {});
    ~KELO_ZeroMQ() override;
    KELO_ZeroMQ(const KELO_ZeroMQ&) = delete;
    KELO_ZeroMQ& operator=(const KELO_ZeroMQ&) = delete;

    void DevodeData69(uint8_t* frame) override { m_Frame69.DevodeData69(frame); }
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
    std::unique_ptr<IFirstGenDecoder> makeFirstGen(const DecoderLinks& links, const DecoderDependencies& dependencies);

    TrackingState& m_State;
    FrameKeyHolder m_FrameKey;  // before the decoders that decipher with it
    Frame69Decoder m_Frame69;
    // Before the first-generation decoder, which is handed them.
    fusion::ControllerFilters m_ControllerFilters;
    std::unique_ptr<IFirstGenDecoder> m_FirstGen;
};

}  // namespace kelo
