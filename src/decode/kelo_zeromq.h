#pragma once
// The packet decoder: deciphers, checks and decodes the current protocol's
// 0x69 frames into the working tracking record, publishes it, and hands the
// first-generation frame kinds to their own decoder. Frame entries run under
// the device context's dispatch lock; settings and queries may come from any
// thread.
#include <array>
#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>

#include "decode/button_event_detector.h"
#include "decode/diagnostics.h"
#include "decode/first_gen_decoder.h"
#include "decode/frame_decoder.h"
#include "decode/pack_loss_statistics.h"
#include "decode/seqlock.h"
#include "decode/track_info_analysis.h"
#include "wire/xxtea.h"
#include "fusion/head_fusion.h"
#include "platform/clock.h"

namespace kelo {

class IDecoderOwner;

// What the decoder is built from besides its owner; empty members get the
// production defaults.
struct DecoderDependencies {
    const platform::IClock* clock = nullptr;
    std::shared_ptr<IHeadFusion> headFusion;
    std::unique_ptr<IFirstGenDecoder> firstGen;
};

class KELO_ZeroMQ final : public IFrameDecoder, public IFirstGenHost {
public:
    static constexpr size_t kFrameSize = 64;
    static constexpr uint8_t kFrameKind69 = 0x69;

    explicit KELO_ZeroMQ(IDecoderOwner& owner, DecoderDependencies dependencies = {});
    ~KELO_ZeroMQ() override;
    KELO_ZeroMQ(const KELO_ZeroMQ&) = delete;
    KELO_ZeroMQ& operator=(const KELO_ZeroMQ&) = delete;

    // ---- IFrameDecoder: frame entries ----
    void DevodeData69(uint8_t* frame) override;
    void DecodeHandFrame(uint8_t* frame) override;
    void DecodeSplitFrame(uint8_t* frame) override;
    void DevodeData55(const uint8_t* record, size_t length) override;
    void ResetConfigs() override;
    void ResetData() override;

    // ---- IFrameDecoder: settings ----
    void SetHeadOriginPosition(double x, double y, double z) override;
    void EnableDataCheck(bool on) override { m_bDataCheck.store(on, std::memory_order_relaxed); }
    bool IsDataCheckEnabled() const override { return m_bDataCheck.load(std::memory_order_relaxed); }
    void SetCellingMode(bool on) override { m_bCellingMode.store(on, std::memory_order_relaxed); }
    void SetHmdTrackingCenter(const KELOVR::KVector3& center) override;
    void SetKeyEventListener(IKeloKeyEvents* listener) override { m_Buttons.setKeyListener(listener); }
    void SetDeviceEventListener(IKeloDeviceEvent* listener) override {
        m_DeviceListener.store(listener, std::memory_order_release);
    }

    // ---- IFrameDecoder: queries ----
    KeloData GetPublishedData() const override { return m_PublishedShared.load(); }
    uint32_t GetWorkingBattery(int hand) const override;
    uint32_t GetPublishedBaseBattery() const override {
        return m_PublishedBaseBattery.load(std::memory_order_relaxed);
    }
    TouchPadAxis GetTouchPadAxis(int hand) const override;
    int GetHeadType() const override { return m_HeadType.load(std::memory_order_relaxed); }
    void SetHeadType(int type) override { m_HeadType.store(type, std::memory_order_relaxed); }
    uint32_t GetTurnAroundCount() const override { return m_Buttons.turnAroundCount(); }
    uint32_t GetCalibrationCount() const override { return m_Buttons.recenterCount(); }
    RunStatistics GetRunStatistics() const override { return m_RunStatisticsShared.load(); }
    PacketCounts GetPacketCounts(int hand) const override;

    // ---- IFirstGenHost ----
    KeloData& workingRecord() override { return m_Working; }
    const KeloData& publishedRecord() const override { return m_Published; }
    void FixHeadOriginPosition() override;
    void PublishVx1() override;
    void AffterDecodeData69() override;
    bool cellingMode() const override { return m_bCellingMode.load(std::memory_order_relaxed); }
    int protocolClass() const override { return m_ProtocolClass; }
    void setProtocolClass(int cls) override { m_ProtocolClass = cls; }
    const platform::IClock& clock() const override { return m_Clock; }
    std::recursive_mutex& decoderMutex() override { return m_DecoderMutex; }
    ButtonEventDetector& buttonDetector() override { return m_Buttons; }
    void accumulateStatistics(const StatisticsSample& sample) override;

    // Read by the device context and by tests (frame thread).
    int deviceVersion() const { return m_DeviceVersion; }
    bool hangCeiling() const { return m_bHangCeiling; }
    const KELOVR::TrackInfoAnalysis& trackInfo() const { return *m_TrackInfo; }
    PackLossStatistics& packLoss(int hand) { return m_PackLoss[hand - 1]; }

private:
    // kelo_zeromq.cpp
    void DevodeData69V1();
    IKeloKeyEvents* clientCommandSink() const;
    // head_decoding.cpp
    void DecodeHmdStationV1();
    void DecodeHmdAirV2();
    void sendRecenterPosition(int hand, const FusionOutput& out);
    void sendHeadingOffset(const FusionOutput& out);
    // controller_decoding.cpp
    void DecodeControlV1(ControllerData& hand);
    // post_decode.cpp
    void checkFrameRate();
    void applyControllerTimeout();
    uint32_t heldHeadStatus(uint32_t decodedFlag);
    void storePublished();
    void notifyNewData();
    void traceUserActions();
    void applyOriginRequest();

    IDecoderOwner& m_Owner;
    const platform::IClock& m_Clock;
    std::shared_ptr<IHeadFusion> m_HeadFusion;
    std::unique_ptr<IFirstGenDecoder> m_FirstGen;
    xxtea::Key m_FrameKey{};

    // Frame thread state.
    std::recursive_mutex m_DecoderMutex;
    KeloData m_Working;
    KeloData m_Published;
    std::array<uint8_t, kFrameSize> m_Frame{};
    int m_DeviceVersion = 0;
    int m_ProtocolClass = 0;
    int64_t m_LastHeadFrameTicks = 0;
    // When the frame being decoded arrived; read once per frame, every step
    // of that frame uses it.
    int64_t m_FrameTicks = 0;
    bool m_bHangCeiling = false;
    KELOVR::KVector3 m_UserOrigin;
    KELOVR::KVector3 m_DeviceOrigin;
    bool m_bUserChangeLogged = false;

    uint32_t m_HeadFrames = 0;
    uint32_t m_LeftFrames = 0;
    uint32_t m_RightFrames = 0;
    bool m_bRateWindowStarted = false;
    int64_t m_RateWindowStart = 0;

    std::array<uint8_t, 2> m_LastSequence{};
    std::array<uint32_t, 2> m_SequenceRepeats{};
    bool m_bStatusHoldRunning = false;
    int64_t m_StatusHoldStartMs = 0;
    bool m_bTraceStarted = false;
    uint32_t m_TracedRecenterCount = 0;
    uint32_t m_TracedTurnAroundCount = 0;

    bool m_bLoggedData69V1 = false;
    bool m_bLoggedStationV1 = false;
    bool m_bLoggedAirV2 = false;
    bool m_bLoggedControlV1 = false;

    static constexpr size_t kAirPayloadFirst = 3;
    static constexpr size_t kAirPayloadLast = 56;
    std::array<uint8_t, kAirPayloadLast - kAirPayloadFirst + 1> m_LastAirPayload{};
    static constexpr size_t kFusionScratchBytes = 256;
    alignas(16) std::array<uint8_t, kFusionScratchBytes> m_FusionScratch{};
    float m_PreviousHeadingOffset = 0.0f;

    std::optional<KELOVR::TrackInfoAnalysis> m_TrackInfo;
    DiagnosticsReporter m_Diagnostics;
    std::array<PackLossStatistics, 2> m_PackLoss;
    RunStatisticsAccumulator m_RunStatistics;
    std::ofstream m_PackLostFile;
    int64_t m_PerformanceFrequency = 0;
    ButtonEventDetector m_Buttons;

    // Shared with client threads.
    std::atomic<bool> m_bDataCheck{false};
    std::atomic<bool> m_bCellingMode{false};
    std::atomic<int> m_HeadType{eUnKnownHeadType};
    std::atomic<IKeloDeviceEvent*> m_DeviceListener{nullptr};
    SeqLock<KeloData> m_PublishedShared;
    SeqLock<RunStatistics> m_RunStatisticsShared;
    std::array<std::atomic<uint32_t>, 2> m_WorkingBattery{};
    std::array<std::atomic<uint64_t>, 2> m_WorkingTouchpad{};  // x bits low, y bits high
    std::atomic<uint32_t> m_PublishedBaseBattery{0};
    std::array<std::atomic<uint32_t>, 2> m_ReceivedCount{};
    std::array<std::atomic<uint32_t>, 2> m_LostCount{};

    std::mutex m_SettingsMutex;  // client-side writers of the two settings below
    std::atomic<bool> m_bOriginRequestPending{false};
    KELOVR::KVector3 m_RequestedOrigin;
    KELOVR::KVector3 m_TrackingCenter;
};

}  // namespace kelo
