// What turns the working record into what clients see: controller and
// base-station timeouts, the head status hold, the head origin rule,
// publication and the user-action trace.
#include "decode/tracking_state.h"

#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

#include "base/logging.h"
#include "base/debugger_output.h"
#include "base/packed_record_access.h"

namespace kelo {
namespace {
// Counted in publications that repeat the same sequence number, not in milliseconds.
constexpr uint32_t kControllerTimeoutFrames = 5000;
constexpr int64_t kStatusHoldMs = 2000;
constexpr int64_t kBaseStationTimeoutMs = 5000;
constexpr int kProtocolClassPoses = 2;
constexpr float kResetOriginHeight = -1.0f;

// Hand 1 is the left one, any other the right one, as the updates pick them.
const char* handName(int hand) { return hand == 1 ? "left hand" : "right hand"; }

const char* const kControllerTimeoutText[2] = {"can't receive left controller package,set batter zero",
                                               "can't receive right controller package,set batter zero"};

std::string userActionMessage(const char* action) {
    return nlohmann::json{{"action", action}, {"type", "UserActionTrace"}}.dump();
}

// Head and controllers carry the same four pose fields; position is the
// pose's after the record's corrections.
template <typename Device>
KELO_PACKED_RECORD_ACCESS void storePose(Device& device, const KELOVR::KVector3& position, const PoseBlock& pose) {
    device.position = position;
    device.rotation = pose.rotation;
    device.velocity = pose.velocity;
    device.angularVelocity = pose.angularVelocity;
}

// Whether every float is a finite number, tested without a branch per value
// (1 when it is).
unsigned finiteFloat(float v) { return std::isfinite(v) ? 1u : 0u; }
unsigned finiteFloat(const KELOVR::KVector3& v) { return finiteFloat(v.x) & finiteFloat(v.y) & finiteFloat(v.z); }
template <typename... Values>
bool finiteFloats(const Values&... values) {
    return (finiteFloat(values) & ...) != 0;
}
bool finitePose(const KELOVR::KVector3& position, const PoseBlock& pose) {
    const KELOVR::KQuaternion& q = pose.rotation;
    return finiteFloats(position, q.x, q.y, q.z, q.w, pose.velocity, pose.angularVelocity);
}

// Packs both axes into one word so that a single atomic store publishes them together;
// GetTouchPadAxis undoes it. With two separate atomics a reader could pair a new x with an old y.
uint64_t touchpadBits(const ControllerData& hand) {
    uint32_t x, y;
    std::memcpy(&x, &hand.touchpadX, sizeof x);
    std::memcpy(&y, &hand.touchpadY, sizeof y);
    return uint64_t(y) << 32 | x;
}
}  // namespace

TrackingState::TrackingState(const platform::IClock& clock, ClientEvents& events, IRecordSink& records)
    : m_Clock(clock), m_Events(events), m_Records(records), m_Buttons(events, records), m_FiniteFields(clock) {
    // Only the working record gets the reset origin height here. The shared words are then filled
    // from m_Published, so queries have a record to read before the first frame.
    ResetConfigs();
    storePublished(m_Published);
}

void TrackingState::ResetConfigs() {
    m_ProtocolClass = 0;
    // Controller updates subtract this height, so until a head update stores an origin a
    // controller at raw height 0.2 comes out at 1.2.
    m_Working.head.originPosition.y = kResetOriginHeight;
}

KELO_PACKED_RECORD_ACCESS void TrackingState::ResetData() {
    m_HeadType.store(eUnKnownHeadType, std::memory_order_relaxed);
    // Replaces the origin height set by ResetConfigs as well, so the order of the two resets
    // matters. The published record keeps its last contents until the next publication.
    m_Working = KeloData{};
    for (int hand = 0; hand < 2; ++hand) {
        m_WorkingBattery[hand].store(0, std::memory_order_relaxed);
        m_WorkingTouchpad[hand].store(0, std::memory_order_relaxed);
    }
}

// ---------------------------------------------------------------- updates

// Every update ends by putting back what it left not finite: no decoding
// step hands a client a NaN or an infinity, whatever the frame carried.

void TrackingState::apply(const HeadStationUpdate& u) {
    HeadData& head = m_Working.head;
    KELOVR::KVector3 origin = u.deviceOrigin;
    // Has to run before the subtraction below, since it may swap the frame's origin for the
    // user's. Raw height 0.3 with a user origin of -1.2 gives 1.5.
    FixHeadOriginPosition(origin);
    KELOVR::KVector3 position = u.pose.position;
    position.y -= origin.y;
    if (u.hangCeiling) {
        // Latched: a later frame without the flag does not clear it, and neither do the resets.
        m_bHangCeiling = true;
        position.z = -position.z;
    }
    // Tests the corrected position, so an infinite origin height is caught as well.
    // rawAcceleration is not written by this update, but a bad value already there also sends it
    // down the path with the copy.
    const bool finite = finitePose(position, u.pose) && finiteFloats(origin, head.rawAcceleration);
    auto store = [&] {
        head.statusFlag = u.statusFlag;
        storePose(head, position, u.pose);
        head.originPosition = origin;
        m_Working.baseStation.battery = u.baseBattery;
    };
    // Written where they lie: the copy of the head is only taken for a
    // frame that leaves a value to put back.
    if (finite) {
        store();
        return;
    }
    const HeadData before = head;
    store();
    m_FiniteFields.keep(head, before);
}

void TrackingState::apply(const AirHeadUpdate& u) {
    HeadData& head = m_Working.head;
    const HeadData before = head;
    const float height = u.position.y;
    head.position = u.position;
    head.rotation = u.rotation;
    m_Working.baseStation.battery = u.baseBattery;
    // A capture makes the current height the new zero: captured at 1.5, the head is published at 0
    // for that frame, and a later raw height of 1.75 gives 0.25. FixHeadOriginPosition is not run
    // on this path, so a user origin is not applied here.
    if (u.captureOrigin) head.originPosition.y = height;
    head.position.y = height - head.originPosition.y;
    m_FiniteFields.keep(head, before);
}

KELO_PACKED_RECORD_ACCESS void TrackingState::apply(const ControllerUpdate& u) {
    ControllerData& hand = u.hand == 1 ? m_Working.leftHand : m_Working.rightHand;
    KELOVR::KVector3 position = u.pose.position;
    // Uses the origin left in the working record by the latest head update, because a controller
    // update brings none of its own. Controller heights therefore follow a changed origin only
    // once a head update has stored it.
    position.y -= m_Working.head.originPosition.y;
    if (u.mirrorDepth) position.z = -position.z;
    const bool finite = finitePose(position, u.pose) && finiteFloats(u.touchpadX, u.touchpadY, hand.auxValue);
    auto store = [&] {
        hand.sequence = u.sequence;
        hand.statusFlag = u.statusFlag;
        storePose(hand, position, u.pose);
        hand.buttons = u.buttons;
        hand.touchpadX = u.touchpadX;
        hand.touchpadY = u.touchpadY;
        hand.touched = u.touched;
        hand.battery = u.battery;
    };
    if (finite) {
        store();
        return;
    }
    const ControllerData before = hand;
    store();
    m_FiniteFields.keep(hand, before, handName(u.hand));
}

void TrackingState::apply(const HandRecordUpdate& u) {
    ControllerData& hand = u.hand == 1 ? m_Working.leftHand : m_Working.rightHand;
    const ControllerData before = hand;
    // The record is taken over whole, with no origin subtraction or depth mirroring, so its
    // position must already be in its final form.
    hand = u.data;
    m_FiniteFields.keep(hand, before, handName(u.hand));
}

void TrackingState::apply(const HeadRecordUpdate& u) {
    const HeadData before = m_Working.head;
    m_Working.head = u.head;
    m_FiniteFields.keep(m_Working.head, before);
    // Without base station data the earlier battery and height stay in place. With it, just those
    // two fields are overwritten.
    if (!u.hasBaseStation) return;
    const BaseStationData baseBefore = m_Working.baseStation;
    m_Working.baseStation.battery = u.baseBattery;
    m_Working.baseStation.position.y = u.baseHeight;
    m_FiniteFields.keep(m_Working.baseStation, baseBefore);
}

// ---------------------------------------------------------------- origin

void TrackingState::applyOriginRequest() {
    // Checked without the lock so that ordinary head frames never wait for a client thread. The
    // flag is cleared under the lock, so a request made meanwhile is either copied now or raises
    // the flag again for the next call.
    if (!m_bOriginRequestPending.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(m_SettingsMutex);
    m_bOriginRequestPending.store(false, std::memory_order_relaxed);
    m_UserOrigin = m_RequestedOrigin;
    // Makes FixHeadOriginPosition adopt the frame's origin as a first one. Otherwise a device
    // origin that changed in the same frame would take the device-change branch and overwrite the
    // user origin just set.
    m_DeviceOrigin.unValidData();
}

// The latest change wins, whether it came from the device or the user. If the device reports
// height 0.5 and the user asks for 0.8, the result is 0.8 for as long as the device repeats 0.5.
// When the device moves to 0.6, that replaces the user origin and 0.6 stands until the next
// request.
void TrackingState::FixHeadOriginPosition(KELOVR::KVector3& origin) {
    applyOriginRequest();
    if (!m_DeviceOrigin.valid()) {
        m_DeviceOrigin = origin;
        KLOG_INFO("first HeadOriginPosition x: {}, y: {}, z: {}", m_DeviceOrigin.x, m_DeviceOrigin.y, m_DeviceOrigin.z);
        m_bUserChangeLogged = false;
    }
    if (m_DeviceOrigin != origin) {
        m_DeviceOrigin = origin;
        KLOG_INFO("device change HeadOriginPosition x: {}, y: {}, z: {}", m_DeviceOrigin.x, m_DeviceOrigin.y,
                  m_DeviceOrigin.z);
        m_UserOrigin = m_DeviceOrigin;
        m_bUserChangeLogged = false;
    }
    if (m_UserOrigin.valid() && m_UserOrigin != m_DeviceOrigin) {
        origin = m_UserOrigin;
        // This branch is taken on every head frame while a user origin is in force, so the flag
        // limits the log to one line per change.
        if (!m_bUserChangeLogged) {
            m_bUserChangeLogged = true;
            KLOG_INFO("user change HeadOriginPosition x: {}, y: {}, z: {}", m_UserOrigin.x, m_UserOrigin.y,
                      m_UserOrigin.z);
        }
    }
}

void TrackingState::SetHeadOriginPosition(double x, double y, double z) {
    KLOG_INFO("Set value x: {}, y: {}, z: {}", x, y, z);
    std::lock_guard<std::mutex> lock(m_SettingsMutex);
    // Only parked here; the frame thread takes it over at its next FixHeadOriginPosition call. Of
    // several requests made before that, the last one counts.
    m_RequestedOrigin = KELOVR::KVector3(float(x), float(y), float(z));
    m_bOriginRequestPending.store(true, std::memory_order_release);
}

void TrackingState::SetHmdTrackingCenter(const KELOVR::KVector3& center) {
    std::lock_guard<std::mutex> lock(m_SettingsMutex);
    m_TrackingCenter = center;
}

// ---------------------------------------------------------------- publication

void TrackingState::applyControllerTimeout() {
    ControllerData* hands[2] = {&m_Working.leftHand, &m_Working.rightHand};
    for (int i = 0; i < 2; ++i) {
        ControllerData& hand = *hands[i];
        // A silent controller leaves its old sequence number in the working record, so each
        // publication without a new frame counts as a repeat.
        if (hand.sequence == m_LastSequence[i]) {
            ++m_SequenceRepeats[i];
        } else {
            m_LastSequence[i] = hand.sequence;
            m_SequenceRepeats[i] = 0;
        }
        // 5000 repeats still keep the battery; the 5001st clears it. The zero goes into the
        // working record, so the text is logged once and not again until an update has written a
        // nonzero battery.
        if (m_SequenceRepeats[i] > kControllerTimeoutFrames) {
            if (hand.battery != 0) KLOG_INFO("{}", kControllerTimeoutText[i]);
            hand.battery = 0;
        }
    }
}

// The hold decides what is published; the working record keeps the decoded
// flag, so a frame kind that never writes the flag cannot latch it at 1.
uint32_t TrackingState::heldHeadStatus(uint32_t decodedFlag) {
    if (decodedFlag != 0) {
        m_bStatusHoldRunning = false;
        return decodedFlag;
    }
    // The hold publishes 1 whatever nonzero flag came before, and it also starts when the very
    // first flag is 0. If the flag drops at 10000 ms, 1 is published up to 11999 and 0 from 12000.
    // The running mark stays set after that, so only a nonzero flag can arm a new hold.
    if (!m_bStatusHoldRunning) {
        m_bStatusHoldRunning = true;
        m_StatusHoldStartMs = m_FrameMs;
    }
    return m_FrameMs - m_StatusHoldStartMs < kStatusHoldMs ? 1u : 0u;
}

// A publication outside any frame has no time to compare with.
bool TrackingState::baseStationTimedOut() const {
    if (!m_bFrameBegun) return false;
    // With the last head frame at 1000 ms the station is still alive at 5999 and timed out at
    // 6000.
    return !m_LastHeadFrameMs || m_FrameMs - *m_LastHeadFrameMs >= kBaseStationTimeoutMs;
}

// The published record is the working one with the held head status and,
// once the base station has timed out, no base battery. Both go into the
// working record for the one pass that copies it into the published record
// and the shared words, and are put back after it: the working record keeps
// what was decoded.
void TrackingState::publishWorking(uint32_t headStatus, bool baseStationTimedOut) {
    HeadData& head = m_Working.head;
    BaseStationData& base = m_Working.baseStation;
    const uint32_t decodedStatus = head.statusFlag;
    const uint32_t baseBattery = base.battery;
    head.statusFlag = headStatus;
    if (baseStationTimedOut) base.battery = 0;
    storePublished(m_Working);
    head.statusFlag = decodedStatus;
    base.battery = baseBattery;
}

void TrackingState::storePublished(const KeloData& record) {
    m_PublishedShared.store(record, m_Published);
    m_PublishedBaseBattery.store(record.baseStation.battery, std::memory_order_relaxed);
    // The controller words come from m_Working even when another record is passed, as the
    // constructor does. They are stored one by one, so a client may see them slightly ahead of or
    // behind each other.
    m_WorkingBattery[0].store(m_Working.leftHand.battery, std::memory_order_relaxed);
    m_WorkingBattery[1].store(m_Working.rightHand.battery, std::memory_order_relaxed);
    m_WorkingTouchpad[0].store(touchpadBits(m_Working.leftHand), std::memory_order_relaxed);
    m_WorkingTouchpad[1].store(touchpadBits(m_Working.rightHand), std::memory_order_relaxed);
}

void TrackingState::AffterDecodeData69() {
    // Must precede the publication so that a battery cleared by the timeout is already zero in
    // this record.
    applyControllerTimeout();
    publishWorking(heldHeadStatus(m_Working.head.statusFlag), baseStationTimedOut());
    // Listeners get a pointer to the live published record, which the next publication overwrites.
    m_Events.newData(&m_Published);
    m_Records.SetHangCeiling(m_bHangCeiling);
    m_Records.SetWithWindowsKeloData(m_Published, false);
    traceUserActions();
}

void TrackingState::PublishVx1(const std::function<void(int hand)>& recenterStep) {
    // Neither timeout applies on this path: controller batteries are not cleared here and the base
    // battery is published as decoded.
    publishWorking(heldHeadStatus(m_Working.head.statusFlag), false);
    m_Buttons.process(m_Working.leftHand.buttons, m_Working.rightHand.buttons, m_FrameMs);
    // Zero means no press is pending. The press is consumed even when no step was supplied. The
    // step runs after the record was copied, so what it changes in the working record is not part
    // of this publication.
    if (int hand = m_Buttons.takePendingRecenter()) {
        if (recenterStep) recenterStep(hand);
    }
    m_Events.newData(&m_Published);
    m_Records.SetWithWindowsKeloData(m_Published, m_ProtocolClass == kProtocolClassPoses);
}

void TrackingState::traceUserActions() {
    const uint32_t recenter = m_Buttons.recenterCount();
    const uint32_t turnAround = m_Buttons.turnAroundCount();
    // The first call only takes the counts as a baseline, so presses made before it are not
    // reported.
    if (!m_bTraceStarted) {
        m_bTraceStarted = true;
        m_TracedRecenterCount = recenter;
        m_TracedTurnAroundCount = turnAround;
        return;
    }
    // The traced counts stay behind while nobody listens, so a press made meanwhile is reported
    // once a listener appears. Several presses between two calls give one message: a count going
    // from 3 to 5 sends a single command.
    if (!m_Events.hasDeviceListener()) return;
    if (turnAround != m_TracedTurnAroundCount) {
        m_TracedTurnAroundCount = turnAround;
        log::debugOutput("Zed: turnBodyCount");
        // The string is a temporary that lives only until the call returns, so a receiver that
        // needs the text longer has to copy it.
        m_Events.deviceClientCommand(userActionMessage("TurnAround").c_str());
    }
    if (recenter != m_TracedRecenterCount) {
        m_TracedRecenterCount = recenter;
        log::debugOutput("Zed: RecenterCount");
        m_Events.deviceClientCommand(userActionMessage("Recenter").c_str());
    }
}

// ---------------------------------------------------------------- queries

uint32_t TrackingState::GetWorkingBattery(int hand) const {
    // The result 0 stands for an invalid hand as well as for an empty or timed-out battery.
    if (hand != 1 && hand != 2) return 0;
    return m_WorkingBattery[hand - 1].load(std::memory_order_relaxed);
}

TouchPadAxis TrackingState::GetTouchPadAxis(int hand) const {
    TouchPadAxis axis;
    if (hand != 1 && hand != 2) return axis;
    // One load fetches both axes, so x and y belong to the same publication.
    const uint64_t bits = m_WorkingTouchpad[hand - 1].load(std::memory_order_relaxed);
    const uint32_t x = uint32_t(bits), y = uint32_t(bits >> 32);
    std::memcpy(&axis.x, &x, sizeof x);
    std::memcpy(&axis.y, &y, sizeof y);
    return axis;
}

PacketCounts TrackingState::GetPacketCounts(int hand) const {
    PacketCounts counts;
    if (hand != 1 && hand != 2) return counts;
    // Two separate loads: a count added in between can show up in one number and not in the other.
    counts.received = m_ReceivedCount[hand - 1].load(std::memory_order_relaxed);
    counts.lost = m_LostCount[hand - 1].load(std::memory_order_relaxed);
    return counts;
}

void TrackingState::countPackets(int hand, uint32_t received, uint32_t lost) {
    if (hand != 1 && hand != 2) return;
    m_ReceivedCount[hand - 1].fetch_add(received, std::memory_order_relaxed);
    m_LostCount[hand - 1].fetch_add(lost, std::memory_order_relaxed);
}

void TrackingState::accumulateStatistics(const StatisticsSample& sample) {
    m_RunStatistics.add(sample);
    // Shares the totals as one snapshot after each sample, so client threads never touch the
    // accumulator itself.
    m_RunStatisticsShared.store(m_RunStatistics.statistics());
}

}  // namespace kelo
