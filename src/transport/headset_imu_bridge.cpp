#include "transport/headset_imu_bridge.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/logging.h"
#include "base/process_lifetime.h"
#include "platform/memory_shared.h"
#include "wire/frame_fields.h"

namespace kelo {
namespace {
double f64(const uint8_t* p, size_t k) {
    return std::bit_cast<double>(uint64_t(frame::u32(p, k)) | uint64_t(frame::u32(p, k + 4)) << 32);
}

// A double beyond the float range has no float value: it becomes NaN, which
// the hold then refuses.
float toFloat(double value) {
    if (!(std::fabs(value) <= double(std::numeric_limits<float>::max())))
        return std::numeric_limits<float>::quiet_NaN();
    return float(value);
}
}  // namespace

std::shared_ptr<MemoryShared> headsetOrientationRegion() {
    return processLifetime<std::shared_ptr<MemoryShared>>(
        [] { return new std::shared_ptr<MemoryShared>(MemoryShared::create(kHeadsetOrientationRegionName)); });
}

HeadsetImuBridge::HeadsetImuBridge(Locate locate) : m_Locate(std::move(locate)) {}

std::shared_ptr<const HuaWeiHmd> HeadsetImuBridge::library() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Hmd;
}

void HeadsetImuBridge::searchChanged() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (!m_LoadTried) return;
    if (m_Hmd && m_Hmd->hasRawPose()) {
        KLOG_INFO("the headset library in use stays loaded; a new place takes effect at the next start");
        return;
    }
    m_LoadTried = false;
}

HeadImuRecord HeadsetImuBridge::sample() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (!m_LoadTried) {
        m_LoadTried = true;
        // Logged as the context operation that asks for the sample.
        log::logAt(spdlog::level::info, "src/core/kelo_winform.cpp", "KELO_WinForm::GetHuaWeiImuData", __LINE__,
                   " CreateHuaWei Hmd");
        if (m_Hmd) m_Superseded.push_back(std::move(m_Hmd));
        m_Hmd = HuaWeiHmd::load(m_Locate ? m_Locate() : HmdSearch{});
    }
    const RawPose pose = m_Hmd->getRawPose();
    HeadImuRecord candidate{};
    for (size_t v = 0; v < kImuVectorCount; ++v)
        convertImuAxes(pose.values + v * kImuVectorSize, candidate.values + v * kImuVectorSize);
    const std::array<float, kImuOrientationSize> orientation = readOrientation();
    std::copy(orientation.begin(), orientation.end(), candidate.values + kImuOrientationIndex);
    return m_Hold.admit(candidate);
}

std::array<float, kImuOrientationSize> HeadsetImuBridge::readOrientation() {
    uint8_t copy[kHeadsetOrientationCopySize] = {};
    const platform::RegionLock read = m_OrientationCopy.run(
        *headsetOrientationRegion(),
        [&](uint8_t* region, size_t size) { std::memcpy(copy, region, std::min(size, sizeof copy)); });
    // While the writer keeps the mutex, the orientation it last let us read;
    // a region that cannot be mapped reads as the empty region's zeros.
    if (read == platform::RegionLock::Busy) return m_Orientation;
    for (size_t i = 0; i < kImuOrientationSize; ++i)
        m_Orientation[i] = toFloat(f64(copy, kHeadsetOrientationOffsets[i]));
    return m_Orientation;
}

}  // namespace kelo
