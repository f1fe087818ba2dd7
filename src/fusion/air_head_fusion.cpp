/*
 * Runs the group filters and the fused filter once per call and either keeps the result or takes
 * the whole call back. step gathers the inputs, and runStages carries them through the group
 * filters, the choice and gating of the fused fix and the fused filter to the output. A non-finite
 * sample or result gives the caller the last good output instead. The stages read what the
 * previous call left in m_State, so their order matters. One mutex covers the state, the
 * checkpoint and the recorded inputs.
 */
#include "fusion/air_head_fusion.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numbers>

#include "base/logging.h"
#include "fusion/finite_state.h"
#include "fusion/optical_solve.h"
#include "fusion/sensor_geometry.h"

namespace kelo::fusion {
namespace {
constexpr double kFusedPositionNoise = 0.021;  // m
constexpr int kOutQw = 3, kOutHeadingOffset = 13;

// The fields the stages read; false when one of them is not finite.
bool readImu(const HeadImuRecord& r, ImuSample& imu) {
    // Elements 6 to 8 are neither used nor checked, so a non-finite value there does not hold the
    // call.
    const float* v = r.values;
    imu.specificForce = {v[0], v[1], v[2]};
    imu.angularRate = {v[3], v[4], v[5]};
    imu.orientation = {v[9], v[10], v[11], v[12]};
    return allFinite(imu.specificForce) && allFinite(imu.angularRate) && allFinite(imu.orientation);
}

FusionOutput initialFusionOutput() {
    FusionOutput out{};
    out.values[kOutQw] = 1.0f;
    return out;
}

void assembleOutput(const InsOutput& fused, FusionOutput& out) {
    const float values[13] = {fused.position[0], fused.position[1], fused.position[2], fused.qw,
                              fused.qx,          fused.qy,          fused.qz,          fused.velocity[0],
                              fused.velocity[1], fused.velocity[2], fused.rate[0],     fused.rate[1],
                              fused.rate[2]};
    std::copy(std::begin(values), std::end(values), out.values);
}
}  // namespace

AirHeadState loadTimeAirHeadState() {
    AirHeadState s{};
    s.outputs.fill(initialInsOutput());
    s.groupFusion = initialGroupFusionState();
    return s;
}

AirHeadFusion::AirHeadFusion(StepLength& stepLength)
    : m_StepLength(stepLength), m_State(loadTimeAirHeadState()), m_LastGood(initialFusionOutput()) {}

int AirHeadFusion::init() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_StepLength.setStepLength();
    for (size_t k = 0; k < geometry::kLeverArms.size(); ++k) m_State.filters[k].ins.init(geometry::kLeverArms[k]);
    InsFilter& fused = m_State.filters[AirHeadState::kFused].ins;
    fused.init(geometry::kLeverArmFused);
    fused.r = diagonalOfSquares<3>({kFusedPositionNoise, kFusedPositionNoise, kFusedPositionNoise});
    // Undoing a later call from a checkpoint taken before this point would bring back the filters
    // as they were before init.
    m_bCheckpointValid = false;
    return 0;
}

void AirHeadFusion::reset() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_State = loadTimeAirHeadState();
    m_LastGood = initialFusionOutput();
    m_HeldCalls = 0;
    m_bCheckpointValid = false;
}

uint64_t AirHeadFusion::heldCalls() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_HeldCalls;
}

AirHeadState AirHeadFusion::state() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_State;
}

int AirHeadFusion::step(const AirSample& sample, const HeadImuRecord& record, FusionOutput& out, float) {
    const char* heldReason = nullptr;
    bool firstHeld = false;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        StageInput in{sample, {}, m_StepLength.seconds()};
        FusionOutput next = m_LastGood;
        if (!readImu(record, in.imu)) {
            heldReason = "the inertial sample is not finite";
        } else {
            checkpoint();
            runStages(in, next);
            if (!allFinite(next) || !allFinite(m_State)) {
                undoCall();
                heldReason = "the filter arithmetic overflowed";
            } else {
                // The index stays in range because checkpoint empties the list before a call that
                // would find all 32 entries used.
                m_CallsSince[m_CallsSinceCount++] = in;
            }
        }
        if (heldReason) {
            // The count before this call is 0 only for the first held call since construction or
            // reset, so a run of bad samples logs one warning.
            firstHeld = m_HeldCalls++ == 0;
            next = m_LastGood;
            next.opticalHeading = 0;
        } else {
            m_LastGood = next;
        }
        out = next;
    }
    // Logged outside the lock: a client's call must not wait for the log file.
    if (firstHeld) KLOG_WARN("Air head fusion held its last output: {}", heldReason);
    return 0;
}

void AirHeadFusion::checkpoint() {
    if (m_bCheckpointValid && m_CallsSinceCount < m_CallsSince.size()) return;
    m_Checkpoint = m_State;
    m_CallsSinceCount = 0;
    m_bCheckpointValid = true;
}

void AirHeadFusion::undoCall() {
    m_State = m_Checkpoint;
    FusionOutput discarded{};
    // Each recorded input carries its own dt, so the replay repeats the same steps even if the
    // step length has changed since. At most 31 calls are rerun, as a full list leads to a new
    // checkpoint first.
    for (size_t i = 0; i < m_CallsSinceCount; ++i) runStages(m_CallsSince[i], discarded);
}

void AirHeadFusion::runStages(const StageInput& in, FusionOutput& out) {
    const AirSample& sample = in.sample;
    const ImuSample& imu = in.imu;
    const double dt = in.dt;
    AirHeadState& s = m_State;
    OpticalHeading heading;
    if (sample.opticalPresent) heading = opticalStage(sample, s.groups);

    for (size_t k = 0; k < s.groups.size(); ++k) {
        s.groups[k].specificForce = imu.specificForce;
        s.groups[k].angularRate = imu.angularRate;
        filterStep(s.filters[k], s.groups[k], s.outputs[k], dt);
    }

    constexpr size_t kFused = AirHeadState::kFused;
    // The prediction and the fused output used here are still those of the previous call, while
    // the group outputs are already this call's.
    selectFusedFix(s.groupFusion, {s.outputs[0], s.outputs[1], s.outputs[2]}, s.groups, s.outputs[kFused], imu,
                   s.fused);
    stillnessTest(s.groupFusion, imu.angularRate, s.fused);
    jumpGate(s.groupFusion, s.fused);
    filterStep(s.filters[kFused], s.fused, s.outputs[kFused], dt);
    predictFused(s.groupFusion, s.filters[kFused].ins, dt);

    out.opticalHeading = heading.valid ? 1 : 0;
    if (heading.valid) {
        // Only the nominal attitudes change here, after the outputs were written, so the pull on
        // the yaw can first show in a later call's output.
        correctHeadings(s.filters, s.outputs, heading.degrees);
        smoothHeadingOffset(s.groupFusion, s.filters[kFused].ins.nav.q, imu.orientation);
    }
    out.values[kOutHeadingOffset] =
        float(double(s.groupFusion.previousOffsetDegrees) * std::numbers::pi / 180.0);

    // Without clearing the flags, a call with no optical frame would take the old positions for
    // new fixes.
    for (InsMeasurement& g : s.groups) g.valid = 0;
    s.fused.valid = 0;
    assembleOutput(s.outputs[kFused], out);
}

}  // namespace kelo::fusion
