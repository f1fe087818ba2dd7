#include "fusion/ins_filter.h"

#include "fusion/kalman_update.h"
#include "fusion/transitions.h"

namespace kelo::fusion {
namespace {
// Levelling filter sigmas: attitude error, gyro bias, their process noise,
// the levelling measurement and the three measurements that are always 0.
constexpr double kAlignAttitude = 0.08726646259971647;     // 5 deg
constexpr double kAlignGyroBias = 1.4544410433286079e-5;   // 3 deg/h
constexpr double kAlignAttitudeNoise = 0.005820673055401088;
constexpr double kAlignBiasNoise = 9.69627362219072e-5;    // 20 deg/h
constexpr double kAlignLevelNoise = 0.00951182;            // m/s^2
constexpr double kAlignSpareNoise = 0.05;
constexpr float kAlignBiasDecay = -0.01f;

// Error-state filter: initial and process sigmas per state block.
constexpr std::array<double, 15> kInitialSigma = {
    0.0034906585560035243, 0.0034906585560035243, 0.0034906585560035243,  // attitude, 0.2 deg
    0.1, 0.1, 0.1,                                                        // velocity, m/s
    0.1, 0.1, 0.1,                                                        // position, m
    0.003393695767766752, 0.003393695767766752, 0.003393695767766752,     // gyro bias, 700 deg/h
    0.127478, 0.127478, 0.127478};                                        // accel bias, 13 mg
constexpr std::array<double, 15> kProcessSigma = {
    0.0038785094488762877, 0.0038785094488762877, 0.0038785094488762877,     // 800 deg/h
    0.112769, 0.112769, 0.112769,                                            // 11.5 mg
    0.0, 0.0, 0.0,
    0.00048481368110953597, 0.00048481368110953597, 0.00048481368110953597,  // 100 deg/h
    0.009806, 0.009806, 0.009806};                                           // 1 mg
constexpr std::array<double, 3> kPositionNoise = {0.004, 0.008, 0.004};      // m

using Layout = ErrorStateTransition;
constexpr size_t kAttitude = Layout::kAttitude, kVelocity = Layout::kVelocity, kPosition = Layout::kPosition;
constexpr uint8_t kModeInitialised = 2;

Vec3 scaledByReciprocalStep(const Vec3& v, double dt) {
    const double perSecond = 1.0 / dt;
    return {float(double(v[0]) * perSecond), float(double(v[1]) * perSecond), float(double(v[2]) * perSecond)};
}

// Q dt added to P, for the noise matrices, whose entries lie on the
// diagonal alone (init writes nothing else): the terms off it would add +0.
template <size_t N>
void addDiagonalTimesStep(Mat<N, N>& p, const Mat<N, N>& q, double dt) {
    for (size_t i = 0; i < N; ++i) p(i, i) += float(double(q(i, i)) * dt);
}

Mat3 transitionBlock(const Mat3& f, float sign, double dt) {
    Mat3 phi;
    for (size_t i = 0; i < 3; ++i)
        for (size_t j = 0; j < 3; ++j) phi(i, j) = transitionEntry(sign * f(i, j), dt);
    return phi;
}

// H6 = [[skew(-g), 0], [0, 0]]: with g along z only its first two rows have
// an entry, one each (on the attitude error's second and first components).
// The other four add nothing to any product: S is block-diagonal with their
// noises alone beside the 2x2 block, their columns of K are zero, and the
// update runs on the two rows. The full pivoting over all six takes the
// block's pivots in the order it takes them over the block alone, as long as
// the attitude variances are not negative (the block's diagonal is then never
// below the levelling noise beside it).
Observation<2> levellingObservation() {
    const Mat3 g = skew({-kGravity[0], -kGravity[1], -kGravity[2]});
    return {{1, 0}, {g(0, 1), g(1, 0)}};
}

// H = [0, I, 0]: the fix observes the position error, through H's entries there.
Observation<3> positionObservation(const Mat<3, 15>& h) {
    return {{kPosition, kPosition + 1, kPosition + 2}, {h(0, kPosition), h(1, kPosition + 1), h(2, kPosition + 2)}};
}

Vec3 head3(const Vec<6>& x) { return {x[0], x[1], x[2]}; }
}  // namespace

void InsFilter::init(const Vec3& arm) {
    leverArm = arm;
    spare = {};
    alignQ = kIdentityQuat;
    warmupStart = 0;
    initialPosition = {};
    fixSlot = {};
    nav = NavState{kIdentityQuat, initialPosition, {}, {}, kModeInitialised};

    x6 = {};
    p6 = diagonalOfSquares<6>({kAlignAttitude, kAlignAttitude, kAlignAttitude, kAlignGyroBias, kAlignGyroBias,
                               kAlignGyroBias});
    q6 = diagonalOfSquares<6>({kAlignAttitudeNoise, kAlignAttitudeNoise, kAlignAttitudeNoise, kAlignBiasNoise,
                               kAlignBiasNoise, kAlignBiasNoise});
    r6 = diagonalOfSquares<6>({kAlignLevelNoise, kAlignLevelNoise, kAlignLevelNoise, kAlignSpareNoise,
                               kAlignSpareNoise, kAlignSpareNoise});

    x15 = {};
    h = Mat<3, 15>{};
    for (size_t i = 0; i < 3; ++i) h(i, kPosition + i) = 1.0f;
    p15 = diagonalOfSquares<15>(kInitialSigma);
    q15 = diagonalOfSquares<15>(kProcessSigma);
    r = diagonalOfSquares<3>(kPositionNoise);
}

void InsFilter::leverArmCompensate(double dt) {
    const Vec3& omega = increments.angle;
    Vec3 alpha;
    for (size_t i = 0; i < 3; ++i) alpha[i] = float(double(omega[i] - previousRate[i]) / dt);
    previousRate = omega;
    const Vec3 tangential = cross(alpha, leverArm);
    const Vec3 centripetal = cross(omega, cross(omega, leverArm));
    Vec3& f = increments.velocity;
    for (size_t i = 0; i < 3; ++i) f[i] = f[i] + tangential[i] + centripetal[i];
}

void InsFilter::scaleIncrements(double dt) {
    for (size_t i = 0; i < 3; ++i) {
        increments.angle[i] = float(double(increments.angle[i]) * dt);
        increments.velocity[i] = float(double(increments.velocity[i]) * dt);
    }
}

void InsFilter::alignStep(double dt) {
    const Vec3& dTheta = increments.angle;
    const Vec3& dV = increments.velocity;
    alignQ = multiply(alignQ, rotationQuat(dTheta));
    const Mat3 attitude = dcm(alignQ);
    // x6 starts every step at zero, and Phi6 keeps it there.
    x6 = {};
    const Vec3 fN = scaledByReciprocalStep(rotate(alignQ, dV), dt);

    const Vec<2> z{fN[0] + kGravity[0], fN[1] + kGravity[1]};
    const LevellingTransition phi6{transitionBlock(attitude, -1.0f, dt), transitionEntry(kAlignBiasDecay, dt, true)};
    propagateCovariance(p6, phi6);
    addDiagonalTimesStep(p6, q6, dt);
    Mat<2, 2> noise;
    for (size_t a = 0; a < 2; ++a)
        for (size_t b = 0; b < 2; ++b) noise(a, b) = r6(a, b);
    kalmanUpdate(x6, p6, z, levellingObservation(), noise);
    alignQ = multiply(rotationQuat(head3(x6)), alignQ);
}

void mechanise(NavState& nav, const Vec3& dTheta, const Vec3& dV, double dt) {
    nav.q = normalise(multiply(nav.q, rotationQuat(dTheta)));
    const Vec3 dVn = rotate(nav.q, dV);
    for (size_t i = 0; i < 3; ++i) nav.velocity[i] = float(double(nav.velocity[i] + dVn[i]) + double(kGravity[i]) * dt);
    for (size_t i = 0; i < 3; ++i) nav.position[i] = float(double(nav.position[i]) + double(nav.velocity[i]) * dt);
}

void InsFilter::eskfStep(double dt) {
    mechanise(nav, increments.angle, increments.velocity, dt);
    const Vec3 fN = scaledByReciprocalStep(rotate(nav.q, increments.velocity), dt);
    const Mat3 attitude = dcm(nav.q);

    const ErrorStateTransition phi15{transitionBlock(attitude, -1.0f, dt), transitionBlock(skew(fN), 1.0f, dt),
                                     transitionBlock(attitude, 1.0f, dt), transitionEntry(1.0f, dt)};
    const Vec<15> x = x15;
    phi15.apply(x, x15);
    propagateCovariance(p15, phi15);
    addDiagonalTimesStep(p15, q15, dt);
    if (!fixSlot.pending) return;

    fixSlot.pending = 0;
    const Vec3 z = subtract(nav.position, fixSlot.position);
    kalmanUpdate(x15, p15, z, positionObservation(h), r);
    // (P + P') / 2 pair by pair: both entries of a pair get the same sum.
    for (size_t i = 0; i < 15; ++i) {
        for (size_t j = 0; j < i; ++j) p15(i, j) = p15(j, i) = (p15(i, j) + p15(j, i)) / 2.0f;
        p15(i, i) = (p15(i, i) + p15(i, i)) / 2.0f;
        if (p15(i, i) < 0.0f) p15(i, i) = 0.0f;
    }

    nav.q = multiply(rotationQuat({x15[kAttitude], x15[kAttitude + 1], x15[kAttitude + 2]}), nav.q);
    for (size_t i = 0; i < 3; ++i) {
        nav.velocity[i] -= x15[kVelocity + i];
        nav.position[i] -= x15[kPosition + i];
    }
    x15 = {};
}

bool InsFilter::warmUp(double dt) {
    if (warmupCounter < warmupStart) return false;
    alignStep(dt);
    if (warmupCounter > warmupStart + kLevellingSteps) return true;
    if (warmupCounter == warmupStart + kLevellingSteps) {
        nav.q = alignQ;
        nav.position = fixSlot.position;
    }
    warmupCounter += 1;
    return false;
}

void InsFilter::standStill(double dt) {
    nav.velocity = {};
    eskfStep(dt);
    outputQ = nav.q;
}

void predictAhead(NavState& state, const Increments& increments, int milliseconds, double dt) {
    const double h = milliseconds / 1000.0;
    const Vec3 vOld = state.velocity;
    const Vec3 dVn = rotate(state.q, increments.velocity);
    for (size_t i = 0; i < 3; ++i)
        state.velocity[i] = float(double(state.velocity[i] + dVn[i]) + double(kGravity[i]) * h);
    for (size_t i = 0; i < 3; ++i)
        state.position[i] = float(double(state.position[i]) + 0.5 * double(vOld[i] + state.velocity[i]) * h);
    Vec3 dTheta;
    for (size_t i = 0; i < 3; ++i) dTheta[i] = float(double(increments.angle[i]) / dt * h);
    state.q = normalise(multiply(state.q, rotationQuat(dTheta)));
}

}  // namespace kelo::fusion
