#pragma once
// The headset's inertial sample in USB mode: acceleration and angular rate
// from the headset maker's library, orientation from the region another
// process keeps up to date (docs/imu.md).
#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "kelo/kelo_fusion.h"
#include "platform/bounded_region_copy.h"
#include "platform/clock.h"
#include "transport/headset_imu_sample.h"
#include "transport/huawei_hmd.h"

namespace kelo {

constexpr const char* kHeadsetOrientationRegionName = "{E239714C-83A0-4718-98CC-EE853C5E9232}";
// The part of the region the bridge copies, and the four little-endian
// doubles in it: orientation w, x, y, z.
constexpr size_t kHeadsetOrientationCopySize = 280;
constexpr size_t kHeadsetOrientationOffsets[kImuOrientationSize] = {192, 200, 208, 216};

// Created on first use and held until the process ends.
std::shared_ptr<MemoryShared> headsetOrientationRegion();

class HeadsetImuBridge {
public:
    using Locate = std::function<HmdSearch()>;
    explicit HeadsetImuBridge(Locate locate = processHmdSearch);

    // The sample for the next Air head frame. The first call loads the
    // headset library (whatever the outcome, not again unless searchChanged
    // says so) and attaches the region.
    // Values that are not finite or out of range are replaced by the last
    // usable ones. Any thread; the calls are serialised.
    HeadImuRecord sample();

    // The library as loaded; null before the first sample.
    std::shared_ptr<const HuaWeiHmd> library() const;

    // Where the library is looked for has changed. While no library with
    // getRawPose is loaded, the next sample looks again; one that gives
    // readings stays loaded (a maker's library is never unloaded from a
    // running program under its own threads' feet).
    void searchChanged();

private:
    std::array<float, kImuOrientationSize> readOrientation();

    mutable std::mutex m_Mutex;
    Locate m_Locate;
    bool m_LoadTried = false;
    std::shared_ptr<HuaWeiHmd> m_Hmd;
    // Loaded before a new search and kept: never unloaded while we live.
    std::vector<std::shared_ptr<HuaWeiHmd>> m_Superseded;
    // The vectors start at zero (no library); the orientation at the empty
    // region's four zeros.
    ImuSampleHold m_Hold{"USB mode", HeadImuRecord{}, platform::systemSteadyMs};
    // The region is read on the frame thread.
    BoundedRegionCopy m_OrientationCopy{"headset orientation"};
    std::array<float, kImuOrientationSize> m_Orientation{};  // as last read
};

}  // namespace kelo
