/*
 * Turns one hand's raw samples into a smoothed pose and motion. controllerStep loads the sample in
 * the filter's units and axes, then picks by fix, interpolation and missed-fix count whether
 * controllerUpdate runs or the last position is repeated. controllerUpdate in turn skips the
 * integration while the gyro is quiet and holds the position of its last update. The positions
 * kept for these repeats are in the decoder's axes, so they go out without another swap.
 */
#include "fusion/controller_filter.h"

#include <algorithm>
#include <cmath>


namespace kelo::fusion {
namespace {
constexpr Vec3 kControllerLeverArm{-0.00932f, 0.0753f, -0.0045f};
constexpr float kAccelCountsPerMs2 = 100.0f;
constexpr float kGyroCountsPerRadS = 937.5f;
constexpr int32_t kControllerCoastSteps = 30;
constexpr float kStillGyroCounts = 10.0f;
constexpr int32_t kStillSamplesBeforeFlag = 61;
constexpr float kPositionCap = 10.0f;  // m

// (x, y, z) of the decoder is (x, z, y) of the navigation frame, both ways.
void putSwapped(KELOVR::KVector3& out, const Vec3& v) {
    out.x = v[0];
    out.y = v[2];
    out.z = v[1];
}

void putAttitude(ControllerData& out, const Quat& q) {
    // Exchanging two axes mirrors the frame, so the vector part changes sign as well as order: a
    // turn about navigation z comes out as the opposite turn about decoder y.
    out.rotation.x = -q.x;
    out.rotation.y = -q.z;
    out.rotation.z = -q.y;
    out.rotation.w = q.w;
}

void putMotion(KELOVR::KVector3& out, const Vec3& v) {
    out.x = v[0];
    out.y = v[2];
    out.z = -v[1];
}

void putZero(KELOVR::KVector3& out) { out.x = out.y = out.z = 0.0f; }

// A position already in the decoder's axes.
void putPosition(KELOVR::KVector3& out, const Vec3& v) {
    out.x = v[0];
    out.y = v[1];
    out.z = v[2];
}

Vec3 positionOf(const ControllerData& out) { return {out.position.x, out.position.y, out.position.z}; }

}  // namespace

void initControllerFilter(ControllerFilter& filter) { filter.ins.init(kControllerLeverArm); }

void controllerUpdate(ControllerFilter& filter, const ControllerSample& sample, ControllerData& out, double dt) {
    InsFilter& f = filter.ins;
    // The test is on raw counts: 10 / 937.5 is about 0.011 rad/s. As the count is kept through
    // motion, once it has reached 61 a single quiet sample sets the flag.
    if (norm(sample.gyro) < kStillGyroCounts) {
        filter.stillCount += 1;
        if (filter.stillCount >= kStillSamplesBeforeFlag) filter.still = 1;
        if (filter.still) {
            putZero(out.velocity);
            putZero(out.angularVelocity);
            putPosition(out.position, filter.heldPosition);
            return;
        }
    } else {
        filter.still = 0;
    }
    const Increments increments = f.increments;
    f.eskfStep(dt);
    // The increments keep their values from before eskfStep, whatever that call does to them.
    f.increments = increments;
    Vec3 p = f.nav.position;
    // p is a copy, so a component of 12 m goes out as 10 while the nominal state keeps 12.
    for (float& component : p) component = std::min(component, kPositionCap);
    f.measuredPosition = p;
    putSwapped(out.position, p);
    f.outputQ = f.nav.q;
    putAttitude(out, f.outputQ);
    putMotion(out.velocity, f.nav.velocity);
    filter.heldPosition = positionOf(out);
}

bool controllerStep(ControllerFilter& filter, const ControllerSample& sample, ControllerData& out, double dt) {
    InsFilter& f = filter.ins;
    f.measuredPosition = {sample.position[0], sample.position[2], sample.position[1]};
    for (size_t i = 0; i < 3; ++i) {
        f.increments.velocity[i] = sample.accel[i] / kAccelCountsPerMs2;
        f.increments.angle[i] = sample.gyro[i] / kGyroCountsPerRadS;
    }
    f.rawRate = f.increments.angle;
    putMotion(out.angularVelocity, f.rawRate);
    f.leverArmCompensate(dt);
    f.scaleIncrements(dt);
    if (!f.warmUp(dt)) return false;

    if (sample.valid) {
        f.fixSlot = {f.measuredPosition, 1};
        f.noFixCount = 0;
        controllerUpdate(filter, sample, out, dt);
    } else if (sample.interpolated) {
        // noFixCount is left alone, so interpolated samples do not use up the 30 coasting steps.
        f.fixSlot = {{}, 0};
        controllerUpdate(filter, sample, out, dt);
    } else if (f.noFixCount < kControllerCoastSteps) {
        f.fixSlot = {{}, 0};
        controllerUpdate(filter, sample, out, dt);
        f.noFixCount += 1;
    } else {
        f.standStill(dt);
        putAttitude(out, f.outputQ);
        putZero(out.velocity);
        putPosition(out.position, f.lastOutputPosition);
    }
    f.lastOutputPosition = positionOf(out);
    return true;
}

ControllerFilters::ControllerFilters(StepLength& stepLength) : m_StepLength(stepLength) {
    for (ControllerFilter& f : m_Filters) initControllerFilter(f);
}

bool ControllerFilters::step(int hand, const ControllerSample& sample, ControllerData& out) {
    return controllerStep(filter(hand), sample, out, m_StepLength.seconds());
}

}  // namespace kelo::fusion
