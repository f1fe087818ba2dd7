#include "decode/kelo_zeromq.h"

#include <cstdio>
#include <cstring>

#include "base/kelo_config.h"
#include "base/logging.h"
#include "wire/crc8.h"
#include "decode/decoder_owner.h"
#include "wire/frame_fields.h"
#include "wire/frame_key.h"
#include "fusion/process_fusion.h"
#include "platform/paths.h"

namespace kelo {
namespace {
constexpr size_t kVersionByte = 1;
constexpr size_t kDeviceByte = 2;
constexpr size_t kCipherStart = 2;  // bytes 2 .. 61 of a 0x69 frame

constexpr uint8_t kDeviceHead = 1;
constexpr uint8_t kDeviceLeft = 2;
constexpr uint8_t kDeviceRight = 3;

constexpr float kResetOriginHeight = -1.0f;
constexpr const char* kStatisticsFile = "KeloPackLost.txt";

const platform::IClock& clockOrDefault(const platform::IClock* clock) {
    return clock ? *clock : platform::SystemClock::instance();
}
}  // namespace

KELO_ZeroMQ::KELO_ZeroMQ(IDecoderOwner& owner, DecoderDependencies dependencies)
    : m_Owner(owner),
      m_Clock(clockOrDefault(dependencies.clock)),
      m_HeadFusion(dependencies.headFusion ? std::move(dependencies.headFusion)
                                           : processHeadFusion()),
      m_FirstGen(dependencies.firstGen ? std::move(dependencies.firstGen)
                                       : std::make_unique<DroppingFirstGenDecoder>(m_Clock)),
      m_Buttons(owner) {
    log::nodeLog("KELO_ZeroMQ() Started");
    m_FrameKey = loadFrameKey(KeloConfig::instance());
    m_TrackInfo.emplace();
    const std::string folder = platform::EnsureAppDataFolder("KeloSDK", platform::AppData::State);
    if (!folder.empty()) {
        m_PackLostFile.open(folder + "/" + kStatisticsFile, std::ios::out | std::ios::trunc);
        if (!m_PackLostFile) KLOG_WARN("{} could not be created in {}", kStatisticsFile, folder);
    }
    m_PerformanceFrequency = platform::kPerformanceFrequency;
    ResetConfigs();
    storePublished();
    log::nodeLog("KELO_ZeroMQ() Started");
}

KELO_ZeroMQ::~KELO_ZeroMQ() = default;

void KELO_ZeroMQ::ResetConfigs() {
    log::nodeLog("ResetConfigs() Call Into");
    m_ProtocolClass = 0;
    m_Working.head.originPosition.y = kResetOriginHeight;
}

void KELO_ZeroMQ::ResetData() {
    std::printf("KELO_ZeroMQ::ResetData Use eUnKnownHeadType\n");
    std::fflush(stdout);
    m_HeadType.store(eUnKnownHeadType, std::memory_order_relaxed);
    m_Working = KeloData{};
    for (int hand = 0; hand < 2; ++hand) {
        m_WorkingBattery[hand].store(0, std::memory_order_relaxed);
        m_WorkingTouchpad[hand].store(0, std::memory_order_relaxed);
    }
}

void KELO_ZeroMQ::DevodeData69(uint8_t* frame) {
    m_FrameTicks = m_Clock.ticks();
    const bool check = m_bDataCheck.load(std::memory_order_relaxed);
    if (check) xxtea::decipherFrame(frame + kCipherStart, m_FrameKey);
    std::memcpy(m_Frame.data(), frame, kFrameSize);
    if (check && !frameIntact(m_Frame.data())) {
        KLOG_ERROR("CRC check error");
        return;
    }
    const uint8_t version = m_Frame[kVersionByte];
    switch (version) {
        case 1:
        case 4:
            DevodeData69V1();
            AffterDecodeData69();
            break;
        case 2:
        case 3:
            if (m_Frame[kDeviceByte] == kDeviceHead) {
                DecodeHmdAirV2();
                m_LastHeadFrameTicks = m_FrameTicks;
            }
            AffterDecodeData69();
            break;
        default:
            KLOG_ERROR("Unsupport Version: {}", version);
            std::printf("UnSuported Version: %X\n", unsigned(version));
            std::fflush(stdout);
            break;
    }
}

void KELO_ZeroMQ::DevodeData69V1() {
    if (!m_bLoggedData69V1) {
        m_bLoggedData69V1 = true;
        KLOG_INFO("=======DevodeData69V1===========");
    }
    checkFrameRate();
    const bool diagnostics = m_Frame[kVersionByte] == 4;
    switch (m_Frame[kDeviceByte]) {
        case kDeviceHead:
            if (m_HeadType.load(std::memory_order_relaxed) == eUnKnownHeadType) {
                log::nodeLog("First Frame DevodeData69V1 eVx1ProHead");
                std::printf("First Frame DevodeData69V1 eVx1ProHead\n");
                std::fflush(stdout);
                m_HeadType.store(eVx1ProHead, std::memory_order_relaxed);
            }
            ++m_HeadFrames;
            DecodeHmdStationV1();
            m_LastHeadFrameTicks = m_FrameTicks;
            break;
        case kDeviceLeft:
            ++m_LeftFrames;
            DecodeControlV1(m_Working.leftHand);
            if (diagnostics) m_Diagnostics.controllerFrame(ButtonEventDetector::kLeftHand, m_Frame.data(), clientCommandSink());
            break;
        case kDeviceRight:
            ++m_RightFrames;
            DecodeControlV1(m_Working.rightHand);
            if (diagnostics) m_Diagnostics.controllerFrame(ButtonEventDetector::kRightHand, m_Frame.data(), clientCommandSink());
            break;
        default:
            break;
    }
}

void KELO_ZeroMQ::DecodeHandFrame(uint8_t* frame) {
    m_FrameTicks = m_Clock.ticks();
    m_FirstGen->DecodeHandFrame(*this, frame);
}
void KELO_ZeroMQ::DecodeSplitFrame(uint8_t* frame) {
    m_FrameTicks = m_Clock.ticks();
    m_FirstGen->DecodeSplitFrame(*this, frame);
}
void KELO_ZeroMQ::DevodeData55(const uint8_t* record, size_t length) {
    m_FrameTicks = m_Clock.ticks();
    m_FirstGen->DevodeData55(*this, record, length);
}

// The messages go to the key-event side of the installed device listener;
// a listener that only implements the device side hears nothing.
IKeloKeyEvents* KELO_ZeroMQ::clientCommandSink() const {
    IKeloDeviceEvent* listener = m_DeviceListener.load(std::memory_order_acquire);
    return listener ? dynamic_cast<IKeloKeyEvents*>(listener) : nullptr;
}

void KELO_ZeroMQ::SetHeadOriginPosition(double x, double y, double z) {
    KLOG_INFO("Set value x: {}, y: {}, z: {}", x, y, z);
    std::lock_guard<std::mutex> lock(m_SettingsMutex);
    m_RequestedOrigin = KELOVR::KVector3(float(x), float(y), float(z));
    m_bOriginRequestPending.store(true, std::memory_order_release);
}

void KELO_ZeroMQ::SetHmdTrackingCenter(const KELOVR::KVector3& center) {
    std::lock_guard<std::mutex> lock(m_SettingsMutex);
    m_TrackingCenter = center;
}

uint32_t KELO_ZeroMQ::GetWorkingBattery(int hand) const {
    if (hand != 1 && hand != 2) return 0;
    return m_WorkingBattery[hand - 1].load(std::memory_order_relaxed);
}

TouchPadAxis KELO_ZeroMQ::GetTouchPadAxis(int hand) const {
    TouchPadAxis axis;
    if (hand != 1 && hand != 2) return axis;
    const uint64_t bits = m_WorkingTouchpad[hand - 1].load(std::memory_order_relaxed);
    const uint32_t x = uint32_t(bits), y = uint32_t(bits >> 32);
    std::memcpy(&axis.x, &x, sizeof x);
    std::memcpy(&axis.y, &y, sizeof y);
    return axis;
}

PacketCounts KELO_ZeroMQ::GetPacketCounts(int hand) const {
    PacketCounts counts;
    if (hand != 1 && hand != 2) return counts;
    counts.received = m_ReceivedCount[hand - 1].load(std::memory_order_relaxed);
    counts.lost = m_LostCount[hand - 1].load(std::memory_order_relaxed);
    return counts;
}

void KELO_ZeroMQ::accumulateStatistics(const StatisticsSample& sample) {
    m_RunStatistics.add(sample);
    m_RunStatisticsShared.store(m_RunStatistics.statistics());
}

}  // namespace kelo
