#pragma once
// The current protocol's 0x69 frames: deciphered and CRC-checked when the
// data check is on, then decoded by protocol version and device byte into
// typed updates of the tracking state. Frames arrive on the frame thread
// under the dispatch lock; the key, the data check and the head type may be
// set from any thread.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "base/client_events.h"
#include "base/log_limiter.h"
#include "decode/decoder_links.h"
#include "decode/diagnostics.h"
#include "decode/frame_key_holder.h"
#include "fusion/head_fusion.h"
#include "wire/frame.h"
#include "wire/xxtea.h"

namespace kelo {

class Frame69Decoder {
public:
    Frame69Decoder(const DecoderLinks& links, std::shared_ptr<IHeadFusion> headFusion, const FrameKeyHolder& frameKey);
    Frame69Decoder(const Frame69Decoder&) = delete;
    Frame69Decoder& operator=(const Frame69Decoder&) = delete;

    // 64-byte frame, deciphered in place when the data check is on and
    // decoded where it lies; an Air head frame asks for the headset's
    // inertial sample.
    void DevodeData69(uint8_t* frame);

    void EnableDataCheck(bool on) { m_bDataCheck.store(on, std::memory_order_relaxed); }
    bool IsDataCheckEnabled() const { return m_bDataCheck.load(std::memory_order_relaxed); }

    // Read by tests (frame thread).
    int deviceVersion() const { return m_DeviceVersion; }
    // Bytes 3 .. 56 of the last Air head frame.
    static constexpr size_t kAirPayloadStart = 3;
    static constexpr size_t kAirPayloadLength = 54;
    const std::array<uint8_t, kAirPayloadLength>& lastAirPayload() const { return m_LastAirPayload; }

private:
    // Each step reads the frame being decoded (64 bytes, deciphered).
    void DevodeData69V1(const uint8_t* frame);
    void DecodeHmdStationV1(const uint8_t* frame);
    void DecodeHmdAirV2(const uint8_t* frame, const HeadImuRecord& imu);
    void DecodeControlV1(const uint8_t* frame, int hand);
    void checkFrameRate();
    void sendRecenterPosition(int hand, const FusionOutput& out);
    void sendHeadingOffset(const FusionOutput& out);

    TrackingState& m_State;
    ClientEvents& m_Events;
    IRecordSink& m_Records;
    IClientInput& m_Input;
    IHeadImuSource& m_HeadImu;
    OutboundFrames& m_Outbound;
    std::shared_ptr<IHeadFusion> m_HeadFusion;
    DiagnosticsReporter m_Diagnostics;
    // Frames that fail are logged a few a second; the rest are counted.
    log::LogLimiter m_CrcErrors{"CRC check error", log::LogLimiter::kDefaultBurst, log::LogLimiter::kDefaultWindowMs,
                                spdlog::level::err};
    log::LogLimiter m_UnsupportedVersions{"Unsupport Version", log::LogLimiter::kDefaultBurst,
                                          log::LogLimiter::kDefaultWindowMs, spdlog::level::err};

    // Frame thread.
    int m_DeviceVersion = 0;
    uint32_t m_HeadFrames = 0;
    uint32_t m_LeftFrames = 0;
    uint32_t m_RightFrames = 0;
    bool m_bRateWindowStarted = false;
    int64_t m_RateWindowStart = 0;
    bool m_bLoggedData69V1 = false;
    bool m_bLoggedStationV1 = false;
    bool m_bLoggedAirV2 = false;
    bool m_bLoggedControlV1 = false;
    float m_PreviousHeadingOffset = 0.0f;
    std::array<uint8_t, kAirPayloadLength> m_LastAirPayload{};

    // Shared with client threads.
    std::atomic<bool> m_bDataCheck{false};
    const FrameKeyHolder& m_FrameKey;
};

}  // namespace kelo
