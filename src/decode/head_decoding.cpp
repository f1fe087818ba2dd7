// Head frames of the current protocol: DecodeHmdStationV1 (versions 1 and 4,
// optical pose in the frame) and DecodeHmdAirV2 (versions 2 and 3, pose from
// the fusion).
#include <cstring>

#include "base/logging.h"
#include "decode/decoder_owner.h"
#include "wire/frame_fields.h"
#include "decode/head_messages.h"
#include "decode/kelo_zeromq.h"
#include "decode/pose_block.h"
#include "publish/publisher.h"

namespace kelo {
namespace {
constexpr size_t kVersionByte = 1;
constexpr size_t kStatus = 5;
constexpr size_t kHeadOrigin = 33;
constexpr size_t kBaseBattery = 39;
constexpr size_t kHangCeiling = 40;
constexpr uint8_t kDiagnosticsVersion = 4;

constexpr size_t kAirOriginCapture = 43;
constexpr size_t kAirBaseBattery = 50;
constexpr int kProHeadVersion = 1;
constexpr int kAirHeadVersion = 2;

// FusionOutput elements (z up).
constexpr int kOutX = 0, kOutY = 1, kOutHeight = 2;
// HeadImuRecord orientation w, x, y, z.
constexpr int kImuW = 9, kImuX = 10, kImuY = 11, kImuZ = 12;
constexpr int kHeadingOffsetElement = 13;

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

void KELO_ZeroMQ::DecodeHmdStationV1() {
    const uint8_t* f = m_Frame.data();
    if (!m_bLoggedStationV1) {
        m_bLoggedStationV1 = true;
        KLOG_INFO("=======DecodeHmdStationV1===========");
        KLOG_INFO("data[40]: {}", f[kHangCeiling]);
        m_DeviceVersion = kProHeadVersion;
    }
    if (f[kVersionByte] == kDiagnosticsVersion) m_Diagnostics.headFrame(f, clientCommandSink());
    HeadData& head = m_Working.head;
    head.statusFlag = frame::u8(f, kStatus) & 1u;
    const PoseBlock pose = decodePoseBlock(f);
    head.position = pose.position;
    head.rotation = pose.rotation;
    head.velocity = pose.velocity;
    head.angularVelocity = pose.angularVelocity;
    head.originPosition = decodeTenthMillimetres(f, kHeadOrigin);
    FixHeadOriginPosition();
    head.position.y -= head.originPosition.y;
    m_Working.baseStation.battery = frame::u8(f, kBaseBattery);
    if (frame::u8(f, kHangCeiling) != 0) {
        m_bHangCeiling = true;
        head.position.z = -head.position.z;
    }
}

void KELO_ZeroMQ::DecodeHmdAirV2() {
    const uint8_t* f = m_Frame.data();
    if (!m_bLoggedAirV2) {
        m_bLoggedAirV2 = true;
        KLOG_INFO("=======DecodeHmdAirV2===========");
        m_DeviceVersion = kAirHeadVersion;
    }
    if (m_HeadType.load(std::memory_order_relaxed) == eUnKnownHeadType) {
        KLOG_INFO("First Frame DevodeData69V2 set type to eVx1AirHead");
        m_HeadType.store(eVx1AirHead, std::memory_order_relaxed);
        m_Owner.publisher().SetHeadOffset(KELOVR::KVector3(0, 0, 0));
        m_HeadFusion->init();
        KLOG_INFO("sins who am i: {:02x}", m_HeadFusion->whoAmI());
    }
    std::memcpy(m_LastAirPayload.data(), f + kAirPayloadFirst, m_LastAirPayload.size());
    const HeadImuRecord imu = m_Owner.headImuRecord();
    FusionOutput out{};
    const int code = m_HeadFusion->step(f, imu, out, m_FusionScratch.data(), m_PreviousHeadingOffset);
    m_PreviousHeadingOffset = out.values[kHeadingOffsetElement];
    if (code != KVR_ERROR_NONE) KLOG_WARN("Kelo_sins decode error: {}", fusionErrorName(code));

    if (int hand = m_Buttons.takeRecenterRequest()) sendRecenterPosition(hand, out);

    HeadData& head = m_Working.head;
    head.position = KELOVR::KVector3(out.values[kOutX], out.values[kOutHeight], out.values[kOutY]);
    head.rotation = KELOVR::KQuaternion(-imu.values[kImuX], -imu.values[kImuY], imu.values[kImuZ], imu.values[kImuW]);
    head.rotation.normalize();
    m_Working.baseStation.battery = frame::u8(f, kAirBaseBattery);
    if (frame::u8(f, kAirOriginCapture) == 1) head.originPosition.y = out.values[kOutHeight];
    head.position.y = out.values[kOutHeight] - head.originPosition.y;
    sendHeadingOffset(out);
}

void KELO_ZeroMQ::sendRecenterPosition(int hand, const FusionOutput& out) {
    Frame64 command = buildRecenterPositionFrame(hand, out);
    m_Owner.sendToDevice(command.data());
}

void KELO_ZeroMQ::sendHeadingOffset(const FusionOutput& out) {
    const Frame64 message = buildHeadingOffsetMessage(out);
    m_Owner.publisher().SendDeviceMessage(message.data());
}

}  // namespace kelo
