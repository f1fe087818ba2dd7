#pragma once
// The fusion's floor: the inertial filter written as tight fixed-size
// kernels, apart from the library's code. The same arithmetic as the
// library's filter (strapdown step, 6-state levelling filter, 15-state
// error-state filter with position fixes, the Air head's and the
// controller's driver steps), but every product written out for the blocks
// that are not zero: the transition matrices are the identity plus four 3x3
// blocks, the position fix observes three states and its noise is diagonal,
// the levelling measurement has two rows that are not zero, and the error
// state is zero at the start of every step (it is fed back and cleared after
// each update), so its propagation is left out.
#include <array>
#include <cstdint>

namespace kelo::bench::floor {

struct Quat {
    float w, x, y, z;
};
using Vec3 = std::array<float, 3>;

struct PlainNav {
    Quat q{1.0f, 0.0f, 0.0f, 0.0f};
    Vec3 position{};
    Vec3 velocity{};
};

struct PlainFilter {
    PlainNav nav;
    Quat alignQ{1.0f, 0.0f, 0.0f, 0.0f};
    float p6[6][6];
    float p15[15][15];
    Vec3 fixNoise{};  // variances of the position fix
    Vec3 leverArm{};
    Vec3 previousRate{};
    Vec3 lastOutputPosition{};
    Vec3 dTheta{}, dV{};  // this step's scaled increments
    int32_t steps = 0;    // levelling steps taken, held once the filter runs
    int32_t noFix = 0;
};

struct PlainOutput {
    Vec3 position{};
    Quat q{1.0f, 0.0f, 0.0f, 0.0f};
    Vec3 velocity{};
    Vec3 euler{};
};

// The filter as initialised, with fixes of standard deviation fixSigma (m).
void initPlainFilter(PlainFilter& f, const Vec3& leverArm, const std::array<double, 3>& fixSigma);

// The Air head's per-filter step: rate (rad/s) and specific force (m/s^2)
// of the headset, a position fix when valid.
void airStep(PlainFilter& f, const Vec3& rate, const Vec3& force, const Vec3& fix, bool valid, PlainOutput& out,
             double dt);

// q (0, v) q*: v turned from the body frame into the tracking frame.
Vec3 rotate(const Quat& q, const Vec3& v);

// The fused state 9 ms ahead, from the last step's increments.
PlainNav lookAhead(const PlainFilter& f, double dt);

// The hand controller's step on raw counts; its output in the decoder's axes.
struct PlainControllerOutput {
    Vec3 position{};
    std::array<float, 4> rotation{0.0f, 0.0f, 0.0f, 1.0f};  // x, y, z, w
    Vec3 velocity{};
    Vec3 angularVelocity{};
};
struct PlainController {
    PlainFilter filter;
    int32_t stillCount = 0;
    bool still = false;
    Vec3 heldPosition{};
};
void initPlainController(PlainController& c);
// True once the warm-up is over and the pose was written.
bool controllerStep(PlainController& c, const Vec3& position, const Vec3& accelCounts, const Vec3& gyroCounts,
                    bool valid, PlainControllerOutput& out, double dt);

}  // namespace kelo::bench::floor
