/*
 * Takes one 64-byte frame through deciphering, the CRC check and the choice of decoder by version
 * and device byte. Versions 1 and 4 carry head and controller frames that are also counted for a
 * loss check about once a second; versions 2 and 3 only have their head frames decoded. The
 * decoders write to the shared tracking state, and AffterDecodeData69 follows once a supported
 * version has been handled. Dropped frames and unknown versions return without that step.
 */
#include "decode/frame69_decoder.h"

#include "base/console_output.h"
#include "base/logging.h"
#include "wire/crc8.h"
#include "wire/frame_cipher.h"
#include "wire/frame.h"

namespace kelo {
namespace {
// Frames per device and window below which the log suggests a loss.
constexpr uint32_t kExpectedFramesPerSecond = 115;
constexpr int64_t kRateWindowMs = 1000;
}  // namespace

// The links and the key holder are kept as references, so the objects behind them must outlive the
// decoder; the fusion is co-owned.
Frame69Decoder::Frame69Decoder(const DecoderLinks& links, std::shared_ptr<IHeadFusion> headFusion,
                               const FrameKeyHolder& frameKey)
    : m_State(links.state),
      m_Events(links.events),
      m_Records(links.records),
      m_Input(links.input),
      m_HeadImu(links.headImu),
      m_Outbound(links.outbound),
      m_HeadFusion(std::move(headFusion)),
      m_Diagnostics(links.events),
      m_FrameKey(frameKey) {}

// The frame is decoded in the caller's block, which stays put until this
// returns: a copy of it would only repeat the same 64 bytes.
void Frame69Decoder::DevodeData69(uint8_t* frame) {
    m_State.beginFrame();
    // Read once, so that deciphering and the CRC check agree even if a client switches the setting
    // in the middle of a frame.
    const bool check = m_bDataCheck.load(std::memory_order_relaxed);
    // Must come before the CRC check and the version switch, which both read the deciphered bytes.
    if (check) xxtea::decipherFrame(frame + wire::kCurrentCipherStart, m_FrameKey.load());
    if (check && !frameIntact(frame)) {
        m_State.countCrcDrop();
        if (m_CrcErrors.admit(m_State.frameMs())) KLOG_ERROR("CRC check error");
        return;
    }
    const uint8_t version = frame[wire::kVersionByte];
    switch (version) {
        case 1:
        case 4:
            DevodeData69V1(frame);
            m_State.AffterDecodeData69();
            break;
        case 2:
        case 3:
            if (frame[wire::kDeviceByte] == wire::kDeviceHead) {
                DecodeHmdAirV2(frame, m_HeadImu.headImuRecord());
                m_State.headFrameSeen();
            }
            // Runs for frames of other devices too, although nothing in them was decoded.
            m_State.AffterDecodeData69();
            break;
        default:
            if (m_UnsupportedVersions.admit(m_State.frameMs())) {
                KLOG_ERROR("Unsupport Version: {}", version);
                consolePrintf("UnSuported Version: %X\n", unsigned(version));
            }
            break;
    }
}

void Frame69Decoder::DevodeData69V1(const uint8_t* frame) {
    if (!m_bLoggedData69V1) {
        m_bLoggedData69V1 = true;
        KLOG_INFO("=======DevodeData69V1===========");
    }
    // Called before the counters go up, so the frame that closes a window is counted in the next
    // one.
    checkFrameRate();
    const bool diagnostics = frame[wire::kVersionByte] == wire::kDiagnosticsVersion;
    switch (frame[wire::kDeviceByte]) {
        case wire::kDeviceHead:
            // Only an unknown type is replaced; one that is already set, by a client or an earlier
            // frame, stays.
            if (m_State.GetHeadType() == eUnKnownHeadType) {
                log::nodeLog("First Frame DevodeData69V1 eVx1ProHead");
                consolePrintf("First Frame DevodeData69V1 eVx1ProHead\n");
                m_State.SetHeadType(eVx1ProHead);
            }
            ++m_HeadFrames;
            DecodeHmdStationV1(frame);
            m_State.headFrameSeen();
            break;
        case wire::kDeviceLeft:
            ++m_LeftFrames;
            DecodeControlV1(frame, 1);
            if (diagnostics) m_Diagnostics.controllerFrame(1, frame);
            break;
        case wire::kDeviceRight:
            ++m_RightFrames;
            DecodeControlV1(frame, 2);
            if (diagnostics) m_Diagnostics.controllerFrame(2, frame);
            break;
        default:
            break;
    }
}

// The first call only opens the window. Later ones return until 1000 ms have passed, then compare
// the raw counts with 115 without scaling them to the elapsed time: 120, 120 and 100 frames in
// 1004 ms are logged because of the head. As only incoming frames drive the check, a window can
// last much longer than a second.
void Frame69Decoder::checkFrameRate() {
    const int64_t now = m_State.frameMs();
    if (!m_bRateWindowStarted) {
        m_bRateWindowStarted = true;
        m_RateWindowStart = now;
    }
    const int64_t elapsed = now - m_RateWindowStart;
    if (elapsed < kRateWindowMs) return;
    m_RateWindowStart = now;
    if (m_LeftFrames < kExpectedFramesPerSecond || m_RightFrames < kExpectedFramesPerSecond ||
        m_HeadFrames < kExpectedFramesPerSecond)
        KLOG_INFO("maybe lose left: {}, right: {}, head: {}, in time: {}", m_LeftFrames, m_RightFrames, m_HeadFrames,
                  elapsed);
    if (m_Events.hasDeviceListener()) m_Diagnostics.pairCheck(m_LeftFrames, m_RightFrames);
    // Cleared whether or not anything was reported, so each window starts from zero.
    m_LeftFrames = m_RightFrames = m_HeadFrames = 0;
}

}  // namespace kelo
