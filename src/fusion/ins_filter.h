#pragma once
// InsFilter: a loosely coupled strapdown navigator for one tracked point. A
// nominal state integrated from angle and velocity increments, a 6-state
// levelling filter that finds the initial attitude from gravity, and a
// 15-state error-state Kalman filter that corrects the nominal state with
// position fixes. When to call which operation is the driver's business.
//
// The state layout, the conventions and the precision rule are written down
// in docs/fusion.md. The transition matrices Phi6 and Phi15 are rebuilt on
// every step, on the stack of the step that uses them, from the blocks F has;
// the products visit only the entries those blocks and H can have. The
// drivers wrap the filter with their own trailing fields.
#include <cstdint>

#include "fusion/ins_math.h"

namespace kelo::fusion {

struct NavState {
    Quat q;                    // attitude, body to tracking frame
    Vec3 position;             // m
    Vec3 velocity;             // m/s
    std::array<float, 2> reserved;
    uint8_t mode;              // 2 once initialised; nothing reads it
};

struct Increments {
    Vec3 angle;     // dtheta, rad (rad/s before the driver scales it by dt)
    Vec3 velocity;  // dv, m/s (m/s^2 before scaling)
    Vec3 third;     // always 0
};

struct PositionFix {
    Vec3 position;
    uint8_t pending;  // 1: the next eskfStep updates with it
};

struct InsFilter {
    Vec3 spare;
    Quat alignQ;
    int32_t warmupStart;
    int32_t warmupCounter;
    Increments increments;
    NavState nav;
    PositionFix fixSlot;
    Vec3 initialPosition;

    Vec<6> x6;
    Mat<6, 6> p6, r6, q6;

    Vec<15> x15;
    Mat<15, 15> p15;
    Mat<3, 15> h;
    Mat<3, 3> r;
    Mat<15, 15> q15;

    Vec3 measuredPosition;
    Quat outputQ;
    Vec3 rawRate;
    int32_t noFixCount;
    Vec3 leverArm;
    Vec3 previousRate;
    Vec3 lastOutputPosition;

    // Lever arm, attitudes, nominal state, fix slot and both filters; the
    // counters, previousRate and lastOutputPosition are kept.
    void init(const Vec3& leverArm);
    // On the unscaled increments (rate in rad/s, specific force in m/s^2):
    // the specific force at the tracked point.
    void leverArmCompensate(double dt);
    // Both increments times dt (the products in double, stored as float).
    void scaleIncrements(double dt);
    // One levelling step on the scaled increments.
    void alignStep(double dt);
    // mechanise, error-state propagation and, with a pending fix, the
    // position update and its feedback.
    void eskfStep(double dt);

    // The warm-up every driver runs on each step: a levelling step, and on
    // step 61 the hand-over of the levelled attitude. True from step 62 on,
    // when the driver runs its own update and the counter stays where it is.
    bool warmUp(double dt);
    // A step without fix once the driver has given up coasting: the nominal
    // state integrates at zero velocity and only its attitude is reported.
    void standStill(double dt);
};

// Levelling steps before the hand-over.
inline constexpr int32_t kLevellingSteps = 60;

// One strapdown step of a nominal state.
void mechanise(NavState& nav, const Vec3& angleIncrement, const Vec3& velocityIncrement, double dt);

// Extrapolates state by milliseconds with the last step's increments.
void predictAhead(NavState& state, const Increments& increments, int milliseconds, double dt);

}  // namespace kelo::fusion
