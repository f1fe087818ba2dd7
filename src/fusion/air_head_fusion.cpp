#include "fusion/air_head_fusion.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numbers>

#include "base/logging.h"
#include "fusion/optical_solve.h"
#include "fusion/sensor_geometry.h"

namespace kelo::fusion {
namespace {
constexpr double kFusedPositionNoise = 0.021;  // m
constexpr int kOutQw = 3, kOutHeadingOffset = 13;

template <size_t N>
bool finite(const std::array<float, N>& values) {
    for (float v : values)
        if (!std::isfinite(v)) return false;
    return true;
}
template <size_t R, size_t C>
bool finite(const Mat<R, C>& a) {
    for (const auto& row : a.m)
        if (!finite(row)) return false;
    return true;
}
bool finite(const Quat& q) {
    return std::isfinite(q.w) && std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z);
}
bool finite(const NavState& n) { return finite(n.q) && finite(n.position) && finite(n.velocity); }
bool finite(const InsOutput& o) {
    return finite(o.position) && finite(Quat{o.qw, o.qx, o.qy, o.qz}) && finite(o.velocity) && finite(o.rate) &&
           finite(o.euler);
}
bool finite(const FusionOutput& out) {
    for (float v : out.values)
        if (!std::isfinite(v)) return false;
    return true;
}

// What a later call reads: the nominal states, the attitudes and both
// covariances (a value that is not finite spreads from any of them).
bool finite(const InsFilter& f) {
    return finite(f.nav) && finite(f.alignQ) && finite(f.x6) && finite(f.p6) && finite(f.x15) && finite(f.p15) &&
           finite(f.outputQ) && finite(f.previousRate) &&
           finite(f.lastOutputPosition) && finite(f.measuredPosition);
}

bool finite(const AirHeadState& s) {
    for (const AirFilter& f : s.filters)
        if (!finite(f.ins)) return false;
    for (const InsOutput& o : s.outputs)
        if (!finite(o)) return false;
    for (const InsMeasurement& m : s.groups)
        if (!finite(m.position)) return false;
    const GroupFusionState& g = s.groupFusion;
    return finite(s.fused.position) && finite(g.predicted) && std::isfinite(g.smoother.x) &&
           std::isfinite(g.smoother.p) && std::isfinite(g.previousOffsetDegrees);
}

// The fields the stages read; false when one of them is not finite.
bool readImu(const HeadImuRecord& r, ImuSample& imu) {
    const float* v = r.values;
    imu.specificForce = {v[0], v[1], v[2]};
    imu.angularRate = {v[3], v[4], v[5]};
    imu.orientation = {v[9], v[10], v[11], v[12]};
    return finite(imu.specificForce) && finite(imu.angularRate) && finite(imu.orientation);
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
    : m_StepLength(stepLength), m_State(loadTimeAirHeadState()), m_Undo(m_State), m_LastGood(initialFusionOutput()) {}

int AirHeadFusion::init() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_StepLength.setStepLength();
    for (size_t k = 0; k < geometry::kLeverArms.size(); ++k) m_State.filters[k].ins.init(geometry::kLeverArms[k]);
    InsFilter& fused = m_State.filters[AirHeadState::kFused].ins;
    fused.init(geometry::kLeverArmFused);
    fused.r = diagonalOfSquares<3>({kFusedPositionNoise, kFusedPositionNoise, kFusedPositionNoise});
    return 0;
}

void AirHeadFusion::reset() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_State = loadTimeAirHeadState();
    m_LastGood = initialFusionOutput();
    m_HeldCalls = 0;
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
    std::lock_guard<std::mutex> lock(m_Mutex);
    ImuSample imu;
    if (!readImu(record, imu)) {
        hold(out, "the inertial sample is not finite");
        return 0;
    }
    m_Undo = m_State;
    FusionOutput next = m_LastGood;
    runStages(sample, imu, next, m_StepLength.seconds());
    if (!finite(next) || !finite(m_State)) {
        m_State = m_Undo;
        hold(out, "the filter arithmetic overflowed");
        return 0;
    }
    m_LastGood = next;
    out = next;
    return 0;
}

void AirHeadFusion::hold(FusionOutput& out, const char* reason) {
    if (m_HeldCalls++ == 0) KLOG_WARN("Air head fusion held its last output: {}", reason);
    out = m_LastGood;
    out.opticalHeading = 0;
}

void AirHeadFusion::runStages(const AirSample& sample, const ImuSample& imu, FusionOutput& out, double dt) {
    AirHeadState& s = m_State;
    OpticalHeading heading;
    if (sample.opticalPresent) heading = opticalStage(sample, s.groups);

    for (size_t k = 0; k < s.groups.size(); ++k) {
        s.groups[k].specificForce = imu.specificForce;
        s.groups[k].angularRate = imu.angularRate;
        filterStep(s.filters[k], s.groups[k], s.outputs[k], dt);
    }

    constexpr size_t kFused = AirHeadState::kFused;
    selectFusedFix(s.groupFusion, {s.outputs[0], s.outputs[1], s.outputs[2]}, s.groups, s.outputs[kFused], imu,
                   s.fused);
    stillnessTest(s.groupFusion, imu.angularRate, s.fused);
    jumpGate(s.groupFusion, s.fused);
    filterStep(s.filters[kFused], s.fused, s.outputs[kFused], dt);
    predictFused(s.groupFusion, s.filters[kFused].ins, dt);

    out.opticalHeading = heading.valid ? 1 : 0;
    if (heading.valid) {
        correctHeadings(s.filters, s.outputs, heading.degrees);
        smoothHeadingOffset(s.groupFusion, s.filters[kFused].ins.nav.q, imu.orientation);
    }
    out.values[kOutHeadingOffset] =
        float(double(s.groupFusion.previousOffsetDegrees) * std::numbers::pi / 180.0);

    for (InsMeasurement& g : s.groups) g.valid = 0;
    s.fused.valid = 0;
    assembleOutput(s.outputs[kFused], out);
}

}  // namespace kelo::fusion
