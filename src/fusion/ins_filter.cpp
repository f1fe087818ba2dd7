#include "fusion/ins_filter.h"

#include "fusion/kalman_update.h"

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

constexpr size_t kAttitude = 0, kVelocity = 3, kPosition = 6, kGyroBias = 9, kAccelBias = 12;
constexpr uint8_t kModeInitialised = 2;

Vec3 scaledByReciprocalStep(const Vec3& v, double dt) {
    const double perSecond = 1.0 / dt;
    return {float(double(v[0]) * perSecond), float(double(v[1]) * perSecond), float(double(v[2]) * perSecond)};
}

template <size_t R, size_t C>
void putBlock(Mat<R, C>& a, size_t row, size_t column, const Mat3& b, float sign) {
    for (size_t i = 0; i < 3; ++i)
        for (size_t j = 0; j < 3; ++j) a(row + i, column + j) = sign * b(i, j);
}

// The transition matrices Phi = I + F dt, written where F has entries (its
// blocks below, docs/fusion.md); everywhere else Phi is the identity's.
// Each entry is formed as I + F dt forms it: in double, F's float first.
template <size_t N>
Mat<N, N> identityTransition() {
    Mat<N, N> phi;
    for (size_t i = 0; i < N; ++i) phi(i, i) = 1.0f;
    return phi;
}

template <size_t N>
void putTransition(Mat<N, N>& phi, size_t row, size_t column, float f, double dt) {
    phi(row, column) = float((row == column ? 1.0 : 0.0) + double(f) * dt);
}

template <size_t N>
void putTransitionBlock(Mat<N, N>& phi, size_t row, size_t column, const Mat3& b, float sign, double dt) {
    for (size_t i = 0; i < 3; ++i)
        for (size_t j = 0; j < 3; ++j) putTransition(phi, row + i, column + j, sign * b(i, j), dt);
}

// P += Q dt for the noise matrices, whose entries lie on the diagonal alone
// (init writes nothing else): the terms off it would add +0.
template <size_t N>
void addDiagonalTimesStep(Mat<N, N>& p, const Mat<N, N>& q, double dt) {
    for (size_t i = 0; i < N; ++i) p(i, i) += float(double(q(i, i)) * dt);
}

// Where the transition and measurement matrices can be nonzero.
constexpr Pattern<6, 6> kPhi6 = Pattern<6, 6>::of(blockMask<6, 6>(std::array<Block, 1>{{{0, 3, 3, 3}}}, true));
constexpr Pattern<6, 6> kH6 = Pattern<6, 6>::of(blockMask<6, 6>(std::array<Block, 1>{{{0, 0, 3, 3}}}, false));
constexpr Pattern<15, 15> kPhi15 = Pattern<15, 15>::of(blockMask<15, 15>(
    std::array<Block, 6>{{{kAttitude, kGyroBias, 3, 3},
                          {kVelocity, kAttitude, 3, 3},
                          {kVelocity, kAccelBias, 3, 3},
                          {kPosition, kVelocity, 1, 1},
                          {kPosition + 1, kVelocity + 1, 1, 1},
                          {kPosition + 2, kVelocity + 2, 1, 1}}},
    true));
constexpr Pattern<3, 15> kH15 =
    Pattern<3, 15>::of(blockMask<3, 15>(std::array<Block, 1>{{{0, kPosition, 3, 3}}}, false));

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
    x6 = {};
    const Vec3 fN = scaledByReciprocalStep(rotate(alignQ, dV), dt);

    Vec<6> z{};
    for (size_t i = 0; i < 3; ++i) z[i] = fN[i] + kGravity[i];
    Mat<6, 6> h6;
    putBlock(h6, 0, 0, skew({-kGravity[0], -kGravity[1], -kGravity[2]}), 1.0f);

    Mat<6, 6> phi6 = identityTransition<6>();
    putTransitionBlock(phi6, 0, 3, attitude, -1.0f, dt);
    for (size_t i = 3; i < 6; ++i) putTransition(phi6, i, i, kAlignBiasDecay, dt);

    x6 = multiply(phi6, x6, kPhi6);
    p6 = multiplyTransposed(multiply(phi6, p6, kPhi6), phi6, kPhi6);
    addDiagonalTimesStep(p6, q6, dt);
    kalmanUpdate(x6, p6, z, h6, r6, kH6);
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

    Mat<15, 15> phi15 = identityTransition<15>();
    putTransitionBlock(phi15, kAttitude, kGyroBias, attitude, -1.0f, dt);
    putTransitionBlock(phi15, kVelocity, kAttitude, skew(fN), 1.0f, dt);
    putTransitionBlock(phi15, kVelocity, kAccelBias, attitude, 1.0f, dt);
    for (size_t i = 0; i < 3; ++i) putTransition(phi15, kPosition + i, kVelocity + i, 1.0f, dt);

    x15 = multiply(phi15, x15, kPhi15);
    // (Phi P) Phi' as the transpose of Phi (Phi P)': both products row by row.
    p15 = multiplyTransposed(multiply(phi15, p15, kPhi15), phi15, kPhi15);
    addDiagonalTimesStep(p15, q15, dt);
    if (!fixSlot.pending) return;

    fixSlot.pending = 0;
    const Vec3 z = subtract(nav.position, fixSlot.position);
    kalmanUpdate(x15, p15, z, h, r, kH15);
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
