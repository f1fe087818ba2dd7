// What turns the working record into what clients see: the frame-rate check,
// controller and base-station timeouts, the head status hold, the head
// origin rule, publication and the user-action trace.
#include <cstring>

#include <nlohmann/json.hpp>

#include "base/logging.h"
#include "decode/client_calls.h"
#include "decode/decoder_owner.h"
#include "decode/kelo_zeromq.h"
#include "platform/debug_output.h"
#include "publish/publisher.h"

namespace kelo {
namespace {
constexpr uint32_t kExpectedFramesPerSecond = 115;
constexpr uint32_t kControllerTimeoutFrames = 5000;
constexpr int64_t kStatusHoldMs = 2000;
constexpr int64_t kBaseStationTimeoutTicks = 5 * platform::kTicksPerSecond;
constexpr int kProtocolClassPoses = 2;

const char* const kControllerTimeoutText[2] = {"can't receive left controller package,set batter zero",
                                               "can't receive right controller package,set batter zero"};

std::string userActionMessage(const char* action) {
    return nlohmann::json{{"action", action}, {"type", "UserActionTrace"}}.dump();
}

// Packs both coordinates into one word, x in the low half, so that a single atomic store can never
// pair x of one frame with y of another.
uint64_t touchpadBits(const ControllerData& hand) {
    uint32_t x, y;
    std::memcpy(&x, &hand.touchpadX, sizeof x);
    std::memcpy(&y, &hand.touchpadY, sizeof y);
    return uint64_t(y) << 32 | x;
}
// The record is a byte image; a plain copy avoids one call per vector.
void copyRecord(KeloData& to, const KeloData& from) {
    std::memcpy(static_cast<void*>(&to), static_cast<const void*>(&from), sizeof(KeloData));
}
}  // namespace

// Closes a window once at least a second has passed, the first one starting with the first call.
// One stream below the expected count is enough for the log line.
void KELO_ZeroMQ::checkFrameRate() {
    const int64_t now = m_FrameTicks;
    if (!m_bRateWindowStarted) {
        m_bRateWindowStarted = true;
        m_RateWindowStart = now;
    }
    const int64_t elapsed = now - m_RateWindowStart;
    if (elapsed < platform::kTicksPerSecond) return;
    m_RateWindowStart = now;
    if (m_LeftFrames < kExpectedFramesPerSecond || m_RightFrames < kExpectedFramesPerSecond ||
        m_HeadFrames < kExpectedFramesPerSecond)
        KLOG_INFO("maybe lose left: {}, right: {}, head: {}, in time: {}", m_LeftFrames, m_RightFrames, m_HeadFrames,
                  elapsed / platform::kTicksPerMs);
    if (m_DeviceListener.load(std::memory_order_acquire))
        m_Diagnostics.pairCheck(m_LeftFrames, m_RightFrames, clientCommandSink());
    m_LeftFrames = m_RightFrames = m_HeadFrames = 0;
}

void KELO_ZeroMQ::applyOriginRequest() {
    // Tested before locking so that frames without a pending request never take the mutex.
    if (!m_bOriginRequestPending.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(m_SettingsMutex);
    m_bOriginRequestPending.store(false, std::memory_order_relaxed);
    m_UserOrigin = m_RequestedOrigin;
    // Dropping the device origin makes FixHeadOriginPosition() take this frame's origin as a first
    // one; otherwise a difference could count as a device change and overwrite the user origin
    // just set.
    m_DeviceOrigin.unValidData();
}

// Expects the origin just decoded in the working record, since it may replace that value in place:
// a user origin left over from the previous frame would look like a device change.
void KELO_ZeroMQ::FixHeadOriginPosition() {
    applyOriginRequest();
    KELOVR::KVector3& origin = m_Working.head.originPosition;
    if (!m_DeviceOrigin.valid()) {
        m_DeviceOrigin = origin;
        KLOG_INFO("first HeadOriginPosition x: {}, y: {}, z: {}", m_DeviceOrigin.x, m_DeviceOrigin.y, m_DeviceOrigin.z);
        m_bUserChangeLogged = false;
    }
    if (m_DeviceOrigin != origin) {
        m_DeviceOrigin = origin;
        KLOG_INFO("device change HeadOriginPosition x: {}, y: {}, z: {}", m_DeviceOrigin.x, m_DeviceOrigin.y,
                  m_DeviceOrigin.z);
        // A move reported by the device outranks the user's choice: with device 2.0 and user 2.2
        // the record gets 2.2, but once the device reports 2.1 both become 2.1.
        m_UserOrigin = m_DeviceOrigin;
        m_bUserChangeLogged = false;
    }
    if (m_UserOrigin.valid() && m_UserOrigin != m_DeviceOrigin) {
        origin = m_UserOrigin;
        if (!m_bUserChangeLogged) {
            m_bUserChangeLogged = true;
            KLOG_INFO("user change HeadOriginPosition x: {}, y: {}, z: {}", m_UserOrigin.x, m_UserOrigin.y,
                      m_UserOrigin.z);
        }
    }
}

// Time is measured in calls, not milliseconds: the battery drops to 0 at the 5001st call in a row
// that repeats the hand's sequence number.
void KELO_ZeroMQ::applyControllerTimeout() {
    ControllerData* hands[2] = {&m_Working.leftHand, &m_Working.rightHand};
    for (int i = 0; i < 2; ++i) {
        ControllerData& hand = *hands[i];
        if (hand.sequence == m_LastSequence[i]) {
            ++m_SequenceRepeats[i];
        } else {
            m_LastSequence[i] = hand.sequence;
            m_SequenceRepeats[i] = 0;
        }
        if (m_SequenceRepeats[i] > kControllerTimeoutFrames) {
            // The battery is zeroed in the working record, so the message does not recur until a
            // charge is written there again.
            if (hand.battery != 0) KLOG_INFO("{}", kControllerTimeoutText[i]);
            hand.battery = 0;
        }
    }
}

// The hold decides what is published; the working record keeps the decoded
// flag, so a frame kind that never writes the flag cannot latch it at 1.
uint32_t KELO_ZeroMQ::heldHeadStatus(uint32_t decodedFlag) {
    if (decodedFlag != 0) {
        m_bStatusHoldRunning = false;
        return decodedFlag;
    }
    const int64_t now = m_Clock.steadyMs();
    // The first 0 starts the hold: a flag lost at 10000 ms is reported as 1 through 11999 and as 0
    // from 12000. A nonzero flag in between cancels it, so the next loss gets the full time.
    if (!m_bStatusHoldRunning) {
        m_bStatusHoldRunning = true;
        m_StatusHoldStartMs = now;
    }
    return now - m_StatusHoldStartMs < kStatusHoldMs ? 1u : 0u;
}

// The base battery comes from the published record because the base-station timeout zeroes it only
// there; the hand values come from the working one.
void KELO_ZeroMQ::storePublished() {
    m_PublishedShared.store(m_Published);
    m_PublishedBaseBattery.store(m_Published.baseStation.battery, std::memory_order_relaxed);
    m_WorkingBattery[0].store(m_Working.leftHand.battery, std::memory_order_relaxed);
    m_WorkingBattery[1].store(m_Working.rightHand.battery, std::memory_order_relaxed);
    m_WorkingTouchpad[0].store(touchpadBits(m_Working.leftHand), std::memory_order_relaxed);
    m_WorkingTouchpad[1].store(touchpadBits(m_Working.rightHand), std::memory_order_relaxed);
}

void KELO_ZeroMQ::notifyNewData() {
    // The client gets a pointer to the live record, which the next frame overwrites.
    if (IKeloDeviceEvent* listener = m_DeviceListener.load(std::memory_order_acquire))
        callClient("OnNewData", [&] { listener->OnNewData(&m_Published); });
}

// The controller timeout runs before the copy so that its zeroed battery is published too. The
// held status and the base-station timeout touch the copy alone, leaving the decoded values in the
// working record.
void KELO_ZeroMQ::AffterDecodeData69() {
    applyControllerTimeout();
    const uint32_t status = heldHeadStatus(m_Working.head.statusFlag);
    copyRecord(m_Published, m_Working);
    m_Published.head.statusFlag = status;
    if (m_FrameTicks - m_LastHeadFrameTicks >= kBaseStationTimeoutTicks) m_Published.baseStation.battery = 0;
    storePublished();
    notifyNewData();
    IPublisher& publisher = m_Owner.publisher();
    publisher.SetHangCeiling(m_bHangCeiling);
    publisher.SetWithWindowsKeloData(m_Published, false);
    traceUserActions();
}

void KELO_ZeroMQ::PublishVx1() {
    const uint32_t status = heldHeadStatus(m_Working.head.statusFlag);
    copyRecord(m_Published, m_Working);
    m_Published.head.statusFlag = status;
    storePublished();
    m_Buttons.process(m_Working.leftHand.buttons, m_Working.rightHand.buttons, m_Clock.steadyMs());
    // Zero means no recenter is waiting; another value is the hand to use.
    if (int hand = m_Buttons.takePendingRecenter()) m_FirstGen->RunRecenterStep(*this, hand);
    notifyNewData();
    m_Owner.publisher().SetWithWindowsKeloData(m_Published, m_ProtocolClass == kProtocolClassPoses);
}

void KELO_ZeroMQ::traceUserActions() {
    const uint32_t recenter = m_Buttons.recenterCount();
    const uint32_t turnAround = m_Buttons.turnAroundCount();
    // The first call only takes the counts as a baseline, so earlier presses are not reported.
    if (!m_bTraceStarted) {
        m_bTraceStarted = true;
        m_TracedRecenterCount = recenter;
        m_TracedTurnAroundCount = turnAround;
        return;
    }
    // Without a listener the traced counts stay behind, so a press made meanwhile is reported once
    // one connects. Several presses since the last report yield one message, as the counts are
    // compared only for inequality.
    if (m_DeviceListener.load(std::memory_order_acquire) == nullptr) return;
    IKeloKeyEvents* sink = clientCommandSink();
    if (turnAround != m_TracedTurnAroundCount) {
        m_TracedTurnAroundCount = turnAround;
        platform::debugOutput("Zed: turnBodyCount");
        if (sink) {
            const std::string text = userActionMessage("TurnAround");
            callClient("OnClientCommand", [&] { sink->OnClientCommand(text.c_str()); });
        }
    }
    if (recenter != m_TracedRecenterCount) {
        m_TracedRecenterCount = recenter;
        platform::debugOutput("Zed: RecenterCount");
        if (sink) {
            const std::string text = userActionMessage("Recenter");
            callClient("OnClientCommand", [&] { sink->OnClientCommand(text.c_str()); });
        }
    }
}

}  // namespace kelo
