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
    // What one call's stages take in.
    struct StageInput {
        AirSample sample;
        ImuSample imu;
        double dt;
    };
    // Calls between two copies of the state kept for undoing a call.
    static constexpr size_t kCallsPerCheckpoint = 32;

    void runStages(const StageInput& in, FusionOutput& out);
    // Takes the state as the checkpoint when it is due.
    void checkpoint();
    // The state before the call now running: the checkpoint, and the good
    // calls since run again on it (the stages are deterministic).
    void undoCall();

    StepLength& m_StepLength;
    mutable std::mutex m_Mutex;
    AirHeadState m_State;
    FusionOutput m_LastGood;
    uint64_t m_HeldCalls = 0;
    // A call that overflowed is undone without a copy of the state per call:
    // the state as it was a few calls ago, and the inputs of the good calls
    // since. Invalid after init and reset, which change the state.
    bool m_bCheckpointValid = false;
    AirHeadState m_Checkpoint;
    std::array<StageInput, kCallsPerCheckpoint> m_CallsSince;
    size_t m_CallsSinceCount = 0;
};

}  // namespace kelo::fusion
