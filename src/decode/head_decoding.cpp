// Head frames of the current protocol: DecodeHmdStationV1 (versions 1 and 4,
// optical pose in the frame) and DecodeHmdAirV2 (versions 2 and 3, pose from
// the fusion).
#include <cmath>
#include <cstring>

#include "base/logging.h"
#include "decode/frame69_decoder.h"
#include "decode/head_messages.h"
#include "wire/command_frames.h"
#include "wire/frame.h"
#include "wire/frame_fields.h"

namespace kelo {
namespace {
// Byte offsets in the station head frame; the kAir ones below belong to the Air head frame, whose
// layout differs.
constexpr size_t kStatus = 5;
constexpr size_t kHeadOrigin = 33;
constexpr size_t kBaseBattery = 39;
constexpr size_t kHangCeiling = 40;

constexpr size_t kAirOriginCapture = 43;
constexpr size_t kAirBaseBattery = 50;
constexpr int kProHeadVersion = 1;
constexpr int kAirHeadVersion = 2;

// FusionOutput elements (z up).
constexpr int kOutX = 0, kOutY = 1, kOutHeight = 2;
// HeadImuRecord orientation w, x, y, z.
constexpr int kImuW = 9, kImuX = 10, kImuY = 11, kImuZ = 12;
// The fusion returns its heading offset here; the same element is fed back into the next step and
// sent to the clients.
constexpr int kHeadingOffsetElement = 13;

// Covers the four orientation values only. An all-zero orientation passes, as zeros are finite.
bool finiteOrientation(const HeadImuRecord& imu) {
    for (int i = kImuW; i <= kImuZ; ++i)
        if (!std::isfinite(imu.values[i])) return false;
    return true;
}

// A code not listed gives an empty name, so the warning then ends after the colon.
const char* fusionErrorName(int code) {
    switch (code) {
        case KVR_ERROR_NONE: return "KVR_ERROR_NONE";
        case KVR_ERROR_UNKNOWN: return "KVR_ERROR_UNKNOWN";
        case KVR_ERROR_NOT_INITIALED: return "KVR_ERROR_NOT_INITIALED";
        case KVR_ERROR_IN_DATA_ERROR: return "KVR_ERROR_IN_DATA_ERROR";
        case KVR_ERROR_ABORT_DATA: return "KVR_ERROR_ABORT_DATA";
        default: return "";
    }
}
}  // namespace

// Stateless apart from the first-frame log and device version: each frame becomes one complete
// update, applied in a single call.
void Frame69Decoder::DecodeHmdStationV1(const uint8_t* f) {
    if (!m_bLoggedStationV1) {
        m_bLoggedStationV1 = true;
        KLOG_INFO("=======DecodeHmdStationV1===========");
        KLOG_INFO("data[40]: {}", f[kHangCeiling]);
        m_DeviceVersion = kProHeadVersion;
    }
    if (f[wire::kVersionByte] == wire::kDiagnosticsVersion) m_Diagnostics.headFrame(f);
    // Only bit 0 of the status byte is kept: 0x83 gives 1.
    const HeadStationUpdate update{
        .statusFlag = frame::u8(f, kStatus) & 1u,
        .pose = decodePoseBlock(f),
        .deviceOrigin = decodeTenthMillimetres(f, kHeadOrigin),
        .baseBattery = frame::u8(f, kBaseBattery),
        .hangCeiling = frame::u8(f, kHangCeiling) != 0,
    };
    m_State.apply(update);
}

// Runs one fusion step per frame from the frame's sample and the headset's inertial record. The
// position comes from the fusion, the rotation straight from the inertial record. The heading
// offset is carried from step to step in m_PreviousHeadingOffset.
void Frame69Decoder::DecodeHmdAirV2(const uint8_t* f, const HeadImuRecord& imu) {
    if (!m_bLoggedAirV2) {
        m_bLoggedAirV2 = true;
        KLOG_INFO("=======DecodeHmdAirV2===========");
        m_DeviceVersion = kAirHeadVersion;
    }
    // Setting the type ends this branch for later frames, so the fusion is initialised before its
    // first step here and not again on each frame.
    if (m_State.GetHeadType() == eUnKnownHeadType) {
        KLOG_INFO("First Frame DevodeData69V2 set type to eVx1AirHead");
        m_State.SetHeadType(eVx1AirHead);
        m_Records.SetHeadOffset(KELOVR::KVector3(0, 0, 0));
        m_HeadFusion->init();
        KLOG_INFO("sins who am i: {:02x}", m_HeadFusion->whoAmI());
    }
    std::memcpy(m_LastAirPayload.data(), f + kAirPayloadStart, m_LastAirPayload.size());
    // Value-initialised, because the lines below read it whatever code the step returns.
    FusionOutput out{};
    // A heading offset a client sent replaces the last one for this step.
    m_Input.TakeHeadingOffset(m_PreviousHeadingOffset);
    const int code = m_HeadFusion->step(decodeAirSample(f), imu, out, m_PreviousHeadingOffset);
    // Must follow the step: it is the starting offset for the next frame unless a client sends
    // another.
    m_PreviousHeadingOffset = out.values[kHeadingOffsetElement];
    if (code != KVR_ERROR_NONE) KLOG_WARN("Kelo_sins decode error: {}", fusionErrorName(code));

    // Zero means no request. It is handled after the step so that the devices get this frame's
    // position.
    if (int hand = m_State.buttons().takeRecenterRequest()) sendRecenterPosition(hand, out);

    AirHeadUpdate update;
    // The fusion has z up and the record y up: (0.5, 0.2, 1.6) becomes (0.5, 1.6, 0.2).
    update.position = KELOVR::KVector3(out.values[kOutX], out.values[kOutHeight], out.values[kOutY]);
    if (finiteOrientation(imu)) {
        update.rotation =
            KELOVR::KQuaternion(-imu.values[kImuX], -imu.values[kImuY], imu.values[kImuZ], imu.values[kImuW]);
        // Leaves an all-zero quaternion unchanged instead of dividing by zero.
        update.rotation.normalize();
    } else {
        // A broken inertial sample must not reach the clients: the head keeps its rotation.
        update.rotation = m_State.workingRecord().head.rotation;
    }
    update.baseBattery = frame::u8(f, kAirBaseBattery);
    // Only the value 1 asks for the capture; other nonzero values do not, unlike the ceiling byte
    // of the station frame.
    update.captureOrigin = frame::u8(f, kAirOriginCapture) == 1;
    m_State.apply(update);
    sendHeadingOffset(out);
}

// The devices take the position with y as the fusion's -y (their depth).
void Frame69Decoder::sendRecenterPosition(int hand, const FusionOutput& out) {
    // The height stays last here, unlike in the head record: (0.5, 0.2, 1.6) is sent as (0.5,
    // -0.2, 1.6).
    m_Outbound.push(recenterPositionFrame(hand, out.values[kOutX], -out.values[kOutY], out.values[kOutHeight]));
}

// Called at the end of every Air head frame, even if the offset has not changed.
void Frame69Decoder::sendHeadingOffset(const FusionOutput& out) {
    const Frame message = buildHeadingOffsetMessage(out);
    m_Records.SendDeviceMessage(message.data());
}

}  // namespace kelo
