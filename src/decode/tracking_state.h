#pragma once
// The tracking state of the kit: the working record the frame decoders write
// through typed updates, the published record clients read, and the steps
// between them (timeouts, head status hold, origin rule, publication, button
// events, user-action trace). Updates and publications run on the frame
// thread under the dispatch lock; the queries and settings may come from any
// thread and never block it.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "base/client_events.h"
#include "decode/button_event_detector.h"
#include "decode/finite_fields.h"
#include "decode/pack_loss_statistics.h"
#include "decode/record_sink.h"
#include "decode/seqlock.h"
#include "decode/tracking_updates.h"
#include "kelo/kelo_data.h"
#include "platform/clock.h"

namespace kelo {

struct PacketCounts {
    uint32_t received = 0;
    uint32_t lost = 0;
};

class TrackingState {
public:
    TrackingState(const platform::IClock& clock, ClientEvents& events, IRecordSink& records);
    TrackingState(const TrackingState&) = delete;
    TrackingState& operator=(const TrackingState&) = delete;

    // ---- frame thread ----
    // The frame's one clock read: the steady milliseconds every step of the
    // frame being decoded uses (windows, holds, double presses, log limits).
    void beginFrame() {
        m_FrameMs = m_bFrameStamped ? m_FrameStampMs : m_Clock.steadyMs();
        m_bFrameStamped = false;
        m_bFrameBegun = true;
    }
    // The time of the next frame when its entry has read the clock already:
    // beginFrame takes it instead of a second reading. Good for that one
    // frame only; the dispatch drops what no decoder took.
    void stampFrame(int64_t steadyMs) {
        m_FrameStampMs = steadyMs;
        m_bFrameStamped = true;
    }
    void dropFrameStamp() { m_bFrameStamped = false; }
    int64_t frameMs() const { return m_FrameMs; }
    const platform::IClock& clock() const { return m_Clock; }
    void apply(const HeadStationUpdate& update);
    void apply(const AirHeadUpdate& update);
    void apply(const ControllerUpdate& update);
    void apply(const HandRecordUpdate& update);
    void apply(const HeadRecordUpdate& update);
    // A head frame was decoded now (the base station is alive).
    void headFrameSeen() { m_LastHeadFrameMs = m_FrameMs; }
    // Applies the device/user origin rule to a head origin before it is
    // stored (the frame's, or one a decoder is still assembling).
    void FixHeadOriginPosition(KELOVR::KVector3& origin);
    // Publication tail of 0x69 frames and bridge records.
    void AffterDecodeData69();
    // Publication tail of the first-generation frames (runs the button detector;
    // recenterStep(hand) runs for a pending recenter double press).
    void PublishVx1(const std::function<void(int hand)>& recenterStep);
    // The records as the first-generation decoders read them.
    KeloData& workingRecord() { return m_Working; }
    const KeloData& workingRecord() const { return m_Working; }
    const KeloData& publishedRecord() const { return m_Published; }
    ButtonEventDetector& buttons() { return m_Buttons; }
    // Split-frame layout class: 0 undetected, 1 or 2.
    int protocolClass() const { return m_ProtocolClass; }
    void setProtocolClass(int cls) { m_ProtocolClass = cls; }
    void accumulateStatistics(const StatisticsSample& sample);
    PackLossStatistics& packLoss(int hand) { return m_PackLoss[hand - 1]; }
    void countPackets(int hand, uint32_t received, uint32_t lost);
    bool hangCeiling() const { return m_bHangCeiling; }
    // Forgets the configuration learned from the devices (frame thread).
    void ResetConfigs();
    // Forgets everything decoded (frame thread).
    void ResetData();

    // ---- any thread ----
    void SetHeadOriginPosition(double x, double y, double z);
    void SetHmdTrackingCenter(const KELOVR::KVector3& center);
    void SetCellingMode(bool on) { m_bCellingMode.store(on, std::memory_order_relaxed); }
    bool cellingMode() const { return m_bCellingMode.load(std::memory_order_relaxed); }
    // m_Vx1proType, an EVX1ProHeadType.
    int GetHeadType() const { return m_HeadType.load(std::memory_order_relaxed); }
    void SetHeadType(int type) { m_HeadType.store(type, std::memory_order_relaxed); }
    // A whole published record, never a half-written one.
    KeloData GetPublishedData() const { return m_PublishedShared.load(); }
    // Raw battery of the working record: 1 left, 2 right controller.
    uint32_t GetWorkingBattery(int hand) const;
    uint32_t GetPublishedBaseBattery() const { return m_PublishedBaseBattery.load(std::memory_order_relaxed); }
    TouchPadAxis GetTouchPadAxis(int hand) const;
    uint32_t GetTurnAroundCount() const { return m_Buttons.turnAroundCount(); }
    uint32_t GetCalibrationCount() const { return m_Buttons.recenterCount(); }
    RunStatistics GetRunStatistics() const { return m_RunStatisticsShared.load(); }
    // Per-hand packet counters printed at close: 1 left, 2 right.
    PacketCounts GetPacketCounts(int hand) const;
    // Tracking frames the data check turned away (any decoder's frame thread
    // counts; any thread reads).
    void countCrcDrop() { m_CrcDrops.fetch_add(1, std::memory_order_relaxed); }
    uint64_t crcDrops() const { return m_CrcDrops.load(std::memory_order_relaxed); }

private:
    void applyOriginRequest();
    void applyControllerTimeout();
    uint32_t heldHeadStatus(uint32_t decodedFlag);
    bool baseStationTimedOut() const;
    void publishWorking(uint32_t headStatus, bool baseStationTimedOut);
    // record into the shared words and m_Published (record may be m_Published).
    void storePublished(const KeloData& record);
    void traceUserActions();

    const platform::IClock& m_Clock;
    ClientEvents& m_Events;
    IRecordSink& m_Records;

    // Frame thread.
    KeloData m_Working;
    KeloData m_Published;
    int64_t m_FrameMs = 0;
    bool m_bFrameBegun = false;
    int64_t m_FrameStampMs = 0;
    bool m_bFrameStamped = false;
    // None until the first head frame: the base station counts as timed out.
    std::optional<int64_t> m_LastHeadFrameMs;
    bool m_bHangCeiling = false;
    int m_ProtocolClass = 0;
    KELOVR::KVector3 m_UserOrigin;
    KELOVR::KVector3 m_DeviceOrigin;
    bool m_bUserChangeLogged = false;
    std::array<uint8_t, 2> m_LastSequence{};
    std::array<uint32_t, 2> m_SequenceRepeats{};
    bool m_bStatusHoldRunning = false;
    int64_t m_StatusHoldStartMs = 0;
    bool m_bTraceStarted = false;
    uint32_t m_TracedRecenterCount = 0;
    uint32_t m_TracedTurnAroundCount = 0;
    std::array<PackLossStatistics, 2> m_PackLoss;
    RunStatisticsAccumulator m_RunStatistics;
    ButtonEventDetector m_Buttons;
    FiniteFieldGuard m_FiniteFields;

    // Shared with client threads.
    std::atomic<bool> m_bCellingMode{false};
    std::atomic<int> m_HeadType{eUnKnownHeadType};
    SeqLock<KeloData> m_PublishedShared;
    SeqLock<RunStatistics> m_RunStatisticsShared;
    std::array<std::atomic<uint32_t>, 2> m_WorkingBattery{};
    std::array<std::atomic<uint64_t>, 2> m_WorkingTouchpad{};  // x bits low, y bits high
    std::atomic<uint32_t> m_PublishedBaseBattery{0};
    std::array<std::atomic<uint32_t>, 2> m_ReceivedCount{};
    std::array<std::atomic<uint32_t>, 2> m_LostCount{};
    std::atomic<uint64_t> m_CrcDrops{0};

    std::mutex m_SettingsMutex;  // client-side writers of the two settings below
    std::atomic<bool> m_bOriginRequestPending{false};
    KELOVR::KVector3 m_RequestedOrigin;
    KELOVR::KVector3 m_TrackingCenter;
};

}  // namespace kelo
