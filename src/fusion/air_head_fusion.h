#pragma once
// The Air head fusion: one 64-byte Air head frame plus the headset's inertial
// sample in, the fused head position, filter attitude, velocity and heading
// offset out. Three group filters track the optical sensor groups; the fused
// filter tracks the head with the best group candidate as its fix.
//
// Calls are serialised by the object; the filters assume one call every
// step length and measure no time.
#include <array>
#include <cstdint>
#include <mutex>

#include "fusion/group_fusion.h"
#include "fusion/head_fusion.h"
#include "fusion/step_length.h"

namespace kelo::fusion {

// Everything one call leaves for the next, zero at library load except the
// initial outputs and the smoother's noises.
struct AirHeadState {
    static constexpr size_t kFused = 3;
    std::array<AirFilter, 4> filters;           // groups 1, 2, 3, then the fused filter
    std::array<InsMeasurement, 3> groups;       // the group fixes
    InsMeasurement fused;
    std::array<InsOutput, 4> outputs;
    GroupFusionState groupFusion;
};
AirHeadState loadTimeAirHeadState();

class AirHeadFusion final : public IHeadFusion {
public:
    static constexpr int kWhoAmI = 37;

    explicit AirHeadFusion(StepLength& stepLength);

    int init() override;
    int whoAmI() override { return kWhoAmI; }
    int step(const AirSample& sample, const HeadImuRecord& imu, FusionOutput& out,
             float previousHeadingOffset) override;

    // Back to the state at library load (tests).
    void reset();
    // Calls that held the last good output because their inertial sample or
    // their arithmetic was not finite; their state changes were undone.
    uint64_t heldCalls() const;
    AirHeadState state() const;

private:
    void runStages(const AirSample& sample, const ImuSample& imu, FusionOutput& out, double dt);

    StepLength& m_StepLength;
    mutable std::mutex m_Mutex;
    AirHeadState m_State;
    AirHeadState m_Undo;
    FusionOutput m_LastGood;
    uint64_t m_HeldCalls = 0;
};

}  // namespace kelo::fusion
