/*
 * Tracks position and attitude from rate and force samples, in two stages that share one
 * PlainFilter: a levelling filter finds the starting attitude, then a 15-state error-state Kalman
 * filter integrates the samples and corrects itself with position fixes. airStep and
 * controllerStep take one sample per call; both go through begin, which holds back output while
 * levelling, and then correct, coast or hold the last position depending on how long fixes have
 * been missing. The init functions must run first, since they set the covariances, lever arm and
 * fix noise. lookAhead extrapolates from what the latest step left behind and changes nothing.
 */
#include "floors/filter_floor.h"

#include <algorithm>
#include <cmath>

namespace kelo::bench::floor {
namespace {
constexpr float kGravity = 9.806f;  // the tracking frame's gravity is (0, 0, -kGravity)
// begin compares this with a count that starts at 0, so calls 0 to 60 only level and the 62nd is
// the first to run the main filter.
constexpr int32_t kLevellingSteps = 60;
// Samples without a fix that are still integrated and output. With 2, the third in a row holds the
// last output position instead.
constexpr int32_t kAirCoastSteps = 2;
constexpr int32_t kControllerCoastSteps = 30;
constexpr double kLookAheadSeconds = 0.009;

// Levelling filter: initial attitude error and gyro bias, their process
// noises, the levelling measurement and the measurements that are always 0.
constexpr double kAlignSigma[6] = {0.08726646259971647,   0.08726646259971647,   0.08726646259971647,
                                   1.4544410433286079e-5, 1.4544410433286079e-5, 1.4544410433286079e-5};
constexpr double kAlignNoise[6] = {0.005820673055401088, 0.005820673055401088, 0.005820673055401088,
                                   9.69627362219072e-5,  9.69627362219072e-5,  9.69627362219072e-5};
constexpr double kAlignMeasurement[2] = {0.00951182, 0.00951182};  // the two rows that are not zero
// Shrinks the bias part of the covariance by 1 - 0.01 dt per step; a dt of 0.001 gives a factor of
// 0.99999.
constexpr float kAlignBiasDecay = -0.01f;

// Error state: attitude, velocity, position, gyro bias, accelerometer bias.
constexpr double kInitialSigma[5] = {0.0034906585560035243, 0.1, 0.1, 0.003393695767766752, 0.127478};
// One value per block of three states. Position has no noise of its own, so its uncertainty grows
// only through velocity.
constexpr double kProcessSigma[5] = {0.0038785094488762877, 0.112769, 0.0, 0.00048481368110953597, 0.009806};

constexpr Vec3 kControllerLeverArm{-0.00932f, 0.0753f, -0.0045f};
constexpr std::array<double, 3> kControllerFixSigma{0.004, 0.008, 0.004};
constexpr float kAccelCounts = 100.0f;
constexpr float kGyroCounts = 937.5f;
// Compared with the raw gyro magnitude, before the division by kGyroCounts; 10 counts are about
// 0.0107 in the filter's rate unit.
constexpr float kStillGyroCounts = 10.0f;
constexpr int32_t kStillSamples = 61;
// An upper limit on each output component only: 12.5 becomes 10, while -12.5 passes, and the
// filter's own state is not clipped.
constexpr float kPositionCap = 10.0f;

float square(double sigma) { return float(sigma * sigma); }

// Hamilton product: with rotate, mul(a, b) turns by b first and then by a. A step in body axes
// therefore goes on the right and a correction in the tracking frame on the left.
Quat mul(const Quat& a, const Quat& b) {
    return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y + a.y * b.w + a.z * b.x - a.x * b.z, a.w * b.z + a.z * b.w + a.x * b.y - a.y * b.x};
}

Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Takes a rotation vector, axis times angle, and works with half its length. For (0, 0, 0.2), h is
// 0.1 and z becomes sin(0.1), about 0.0998. The early return avoids 0 / 0 when there is no
// rotation.
Quat rotationQuat(const Vec3& theta) {
    const float h = std::sqrt(theta[0] * theta[0] + theta[1] * theta[1] + theta[2] * theta[2]) / 2.0f;
    if (std::fabs(h) < 1e-20f) return {1.0f, 0.0f, 0.0f, 0.0f};
    const float k = std::sin(h) / h * 0.5f;
    return {std::cos(h), theta[0] * k, theta[1] * k, theta[2] * k};
}

// The negated comparison also sends a NaN length to the identity, which n <= 1e-20f would let
// through.
Quat normalise(const Quat& q) {
    const float n = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    if (!(n > 1e-20f)) return {1.0f, 0.0f, 0.0f, 0.0f};
    const float inv = 1.0f / n;
    return {q.w * inv, q.x * inv, q.y * inv, q.z * inv};
}

// Gives the matrix of the same turn as rotate(q, v), from body axes to the tracking frame; the
// covariance blocks rely on the two agreeing.
void dcm(const Quat& q, float m[3][3]) {
    const float w = q.w, x = q.x, y = q.y, z = q.z;
    m[0][0] = w * w + x * x - y * y - z * z;
    m[0][1] = 2.0f * (x * y - w * z);
    m[0][2] = 2.0f * (x * z + w * y);
    m[1][0] = 2.0f * (x * y + w * z);
    m[1][1] = w * w - x * x + y * y - z * z;
    m[1][2] = 2.0f * (y * z - w * x);
    m[2][0] = 2.0f * (x * z - w * y);
    m[2][1] = 2.0f * (y * z + w * x);
    m[2][2] = w * w - x * x - y * y + z * z;
}

// One step of the levelling filter. Its transition is [[I, M], [0, d I]]
// with M = -R dt, its measurement observes the attitude error through two
// rows, and its state starts every step at zero.
void align(PlainFilter& f, double dt) {
    f.alignQ = mul(f.alignQ, rotationQuat(f.dTheta));
    float r[3][3];
    dcm(f.alignQ, r);
    const Vec3 dVn = rotate(f.alignQ, f.dV);
    // Dividing by dt turns the velocity step back into a force. On a level body at rest its x and
    // y are zero, so what remains there is read as tilt: an error of 0.1 about x shows as about
    // 0.98 in z1.
    const double perSecond = 1.0 / dt;
    const float z0 = float(double(dVn[0]) * perSecond);  // gravity has no x and y
    const float z1 = float(double(dVn[1]) * perSecond);

    float(&p)[6][6] = f.p6;
    float m[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[i][j] = float(double(-r[i][j]) * dt);
    const float d = float(1.0 + double(kAlignBiasDecay) * dt);
    // With P = [[A, B], [B', C]]: T1 = A + M B', T2 = B + M C; then
    // P' = [[T1 + T2 M', d T2], [d T2', d^2 C]].
    float t1[3][3], t2[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            float a = p[i][j], b = p[i][3 + j];
            for (int k = 0; k < 3; ++k) {
                a += m[i][k] * p[j][3 + k];
                b += m[i][k] * p[3 + k][3 + j];
            }
            t1[i][j] = a;
            t2[i][j] = b;
        }
    // T1 and T2 are complete before this loop, so the blocks can be overwritten in place. T2 needs
    // the old C, which is why C is scaled only now, each entry from itself alone.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            float a = t1[i][j];
            for (int k = 0; k < 3; ++k) a += t2[i][k] * m[j][k];
            p[i][j] = a;
            p[i][3 + j] = d * t2[i][j];
            p[3 + j][i] = d * t2[i][j];
            p[3 + i][3 + j] = d * (d * p[3 + i][3 + j]);
        }
    for (int i = 0; i < 6; ++i) p[i][i] += float(double(square(kAlignNoise[i])) * dt);

    // H rows: (0, -g, 0, ...) and (g, 0, 0, ...).
    const float g = kGravity;
    float c0[6], c1[6];  // P H'
    for (int i = 0; i < 6; ++i) {
        c0[i] = -g * p[i][1];
        c1[i] = g * p[i][0];
    }
    // S = H P H' + R, inverted directly as a 2x2 matrix. The measurement variances on the diagonal
    // keep the determinant above zero as long as P is positive semidefinite.
    const float s00 = -g * c0[1] + square(kAlignMeasurement[0]), s01 = -g * c1[1];
    const float s10 = g * c0[0], s11 = g * c1[0] + square(kAlignMeasurement[1]);
    const float det = s00 * s11 - s01 * s10;
    const float i00 = s11 / det, i01 = -s01 / det, i10 = -s10 / det, i11 = s00 / det;
    float k0[6], k1[6], x[3];
    for (int i = 0; i < 6; ++i) {
        k0[i] = c0[i] * i00 + c1[i] * i10;
        k1[i] = c0[i] * i01 + c1[i] * i11;
    }
    // The state was zero before the measurement, so the correction is simply gain times
    // measurement, with no prediction to subtract.
    for (int i = 0; i < 3; ++i) x[i] = k0[i] * z0 + k1[i] * z1;
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) p[i][j] -= c0[i] * k0[j] + c1[i] * k1[j];
    f.alignQ = mul(rotationQuat({x[0], x[1], x[2]}), f.alignQ);
}

// The strapdown step, the error-state propagation P = Phi P Phi' + Qd with
// Phi = I + four 3x3 blocks, and with a fix the position update.
void eskf(PlainFilter& f, const Vec3* fix, double dt) {
    PlainNav& n = f.nav;
    // The attitude moves first because the force is turned with the new one. Normalising here also
    // takes up the rounding left by the previous step's correction.
    n.q = normalise(mul(n.q, rotationQuat(f.dTheta)));
    const Vec3 dVn = rotate(n.q, f.dV);
    // A body at rest measures +9.806 upwards, which the gravity term cancels. Position uses the
    // velocity just updated, so the order of these two lines matters.
    for (int i = 0; i < 3; ++i) {
        const double gravity = i == 2 ? -double(kGravity) : 0.0;
        n.velocity[i] = float(double(n.velocity[i] + dVn[i]) + gravity * dt);
        n.position[i] = float(double(n.position[i]) + double(n.velocity[i]) * dt);
    }
    const double perSecond = 1.0 / dt;
    const Vec3 fN{float(double(dVn[0]) * perSecond), float(double(dVn[1]) * perSecond),
                  float(double(dVn[2]) * perSecond)};
    float r[3][3];
    dcm(n.q, r);
    // Blocks of Phi - I: attitude from gyro bias, velocity from attitude and
    // from accelerometer bias, position from velocity.
    float ma[3][3], mv[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            ma[i][j] = float(double(-r[i][j]) * dt);
            mv[i][j] = float(double(r[i][j]) * dt);
        }
    // The cross-product matrix of the force times dt. Velocity error is estimate minus truth,
    // whereas the attitude error is the turn that corrects the estimate; the signs here and in the
    // final correction depend on that pairing.
    const float sk[3][3] = {{0.0f, float(double(-fN[2]) * dt), float(double(fN[1]) * dt)},
                            {float(double(fN[2]) * dt), 0.0f, float(double(-fN[0]) * dt)},
                            {float(double(-fN[1]) * dt), float(double(fN[0]) * dt), 0.0f}};
    const float e = float(dt);

    float(&p)[15][15] = f.p15;
    // T = Phi P, row by row (each row a whole 15-float line, for the vector unit).
    float t[15][15];
    // Every row of T is built from the old P, so position picks up the velocity covariance from
    // before this step.
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 15; ++j) {
            t[i][j] = p[i][j];
            t[3 + i][j] = p[3 + i][j];
            t[6 + i][j] = p[6 + i][j] + e * p[3 + i][j];
        }
        for (int k = 0; k < 3; ++k) {
            const float a = ma[i][k], s = sk[i][k], v = mv[i][k];
            for (int j = 0; j < 15; ++j) {
                t[i][j] += a * p[9 + k][j];
                t[3 + i][j] += s * p[k][j] + v * p[12 + k][j];
            }
        }
    }
    // The bias rows of Phi are those of the identity, so they carry over unchanged.
    for (int i = 9; i < 15; ++i)
        for (int j = 0; j < 15; ++j) t[i][j] = p[i][j];
    // P = T Phi'.
    for (int i = 0; i < 15; ++i) {
        for (int j = 0; j < 3; ++j) {
            float a = t[i][j], v = t[i][3 + j];
            for (int k = 0; k < 3; ++k) {
                a += t[i][9 + k] * ma[j][k];
                v += t[i][k] * sk[j][k] + t[i][12 + k] * mv[j][k];
            }
            p[i][j] = a;
            p[i][3 + j] = v;
            p[i][6 + j] = t[i][6 + j] + e * t[i][3 + j];
        }
        for (int j = 9; j < 15; ++j) p[i][j] = t[i][j];
    }
    // i / 3 picks the block: states 6 to 8 give index 2, the position, whose noise is zero.
    for (int i = 0; i < 15; ++i) p[i][i] += float(double(square(kProcessSigma[i / 3])) * dt);
    if (!fix) return;

    // The fix observes the position states 6..8 with diagonal noise.
    const float z[3] = {n.position[0] - (*fix)[0], n.position[1] - (*fix)[1], n.position[2] - (*fix)[2]};
    // A copy of P H', needed because the update below overwrites P while still using these
    // columns.
    float ph[15][3];
    for (int i = 0; i < 15; ++i)
        for (int m = 0; m < 3; ++m) ph[i][m] = p[i][6 + m];
    float s[3][3];
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) s[a][b] = ph[6 + a][b] + (a == b ? f.fixNoise[a] : 0.0f);
    // Cofactors of the first row, used for the determinant and again as the first column of the
    // inverse. The fix noise on the diagonal of S is what keeps it invertible, so the fix sigmas
    // must not be zero.
    const float c00 = s[1][1] * s[2][2] - s[1][2] * s[2][1], c01 = s[1][2] * s[2][0] - s[1][0] * s[2][2],
                c02 = s[1][0] * s[2][1] - s[1][1] * s[2][0];
    const float inv = 1.0f / (s[0][0] * c00 + s[0][1] * c01 + s[0][2] * c02);
    const float si[3][3] = {
        {c00 * inv, (s[0][2] * s[2][1] - s[0][1] * s[2][2]) * inv, (s[0][1] * s[1][2] - s[0][2] * s[1][1]) * inv},
        {c01 * inv, (s[0][0] * s[2][2] - s[0][2] * s[2][0]) * inv, (s[0][2] * s[1][0] - s[0][0] * s[1][2]) * inv},
        {c02 * inv, (s[0][1] * s[2][0] - s[0][0] * s[2][1]) * inv, (s[0][0] * s[1][1] - s[0][1] * s[1][0]) * inv}};
    float kt[3][15], x[15];  // K, transposed
    for (int i = 0; i < 15; ++i) {
        for (int m = 0; m < 3; ++m) kt[m][i] = ph[i][0] * si[0][m] + ph[i][1] * si[1][m] + ph[i][2] * si[2][m];
        x[i] = kt[0][i] * z[0] + kt[1][i] * z[1] + kt[2][i] * z[2];
    }
    // P -= (P H') K', which is K S K'.
    for (int i = 0; i < 15; ++i)
        for (int j = 0; j < 15; ++j) p[i][j] -= ph[i][0] * kt[0][j] + ph[i][1] * kt[1][j] + ph[i][2] * kt[2][j];
    // Rounding makes the two halves drift apart and can push a small variance below zero;
    // averaging each pair and clamping the diagonal stops that from building up over the steps.
    for (int i = 0; i < 15; ++i) {
        for (int j = i + 1; j < 15; ++j) p[i][j] = p[j][i] = (p[i][j] + p[j][i]) / 2.0f;
        p[i][i] = std::max(p[i][i], 0.0f);
    }
    // The attitude error lives in the tracking frame, so it multiplies from the left. Velocity and
    // position errors are estimate minus truth and are subtracted.
    n.q = mul(rotationQuat({x[0], x[1], x[2]}), n.q);
    for (int i = 0; i < 3; ++i) {
        n.velocity[i] -= x[3 + i];
        n.position[i] -= x[6 + i];
    }
}

// Lever arm, scaling and the levelling step every step takes; true once the
// filter runs (from step 62 on).
bool begin(PlainFilter& f, const Vec3& rate, const Vec3& force, double dt) {
    Vec3 alpha;
    // Angular acceleration from the difference of two rates. previousRate is kept up during
    // levelling too, so the first running step sees no false jump.
    for (int i = 0; i < 3; ++i) alpha[i] = float(double(rate[i] - f.previousRate[i]) / dt);
    f.previousRate = rate;
    // Moves the measured force along the lever arm. A rate of (0, 0, 2) with an arm of (0.1, 0, 0)
    // gives a centripetal term of (-0.4, 0, 0).
    const Vec3 tangential = cross(alpha, f.leverArm);
    const Vec3 centripetal = cross(rate, cross(rate, f.leverArm));
    for (int i = 0; i < 3; ++i) {
        f.dV[i] = float(double(force[i] + tangential[i] + centripetal[i]) * dt);
        f.dTheta[i] = float(double(rate[i]) * dt);
    }
    align(f, dt);
    if (f.steps > kLevellingSteps) return true;
    // The only hand-over from levelling: later calls still run align, but nav.q then belongs to
    // the main filter. Integration starts from the origin with the next call.
    if (f.steps == kLevellingSteps) {
        f.nav.q = f.alignQ;
        f.nav.position = {};
    }
    ++f.steps;
    return false;
}

void navOutput(const PlainFilter& f, PlainOutput& out) {
    out.position = f.nav.position;
    out.q = f.nav.q;
    out.velocity = f.nav.velocity;
    float m[3][3];
    dcm(f.nav.q, m);
    // Rounding can take the sine just past 1, where asin gives NaN; the angle already in out is
    // then kept, so out should persist between calls.
    if (m[2][1] >= -1.0f && m[2][1] <= 1.0f) out.euler[0] = std::asin(m[2][1]);
    out.euler[1] = std::atan2(-m[2][0], m[2][2]);
    out.euler[2] = std::atan2(-m[0][1], m[1][1]);
}

// Swapping y and z mirrors the axes, which reverses the sense of a turn, hence the negated vector
// part along with the swap.
void putRotation(PlainControllerOutput& out, const Quat& q) { out.rotation = {-q.x, -q.z, -q.y, q.w}; }

void controllerUpdate(PlainController& c, const Vec3* fix, const Vec3& gyroCounts, PlainControllerOutput& out,
                      double dt) {
    const float gyro =
        std::sqrt(gyroCounts[0] * gyroCounts[0] + gyroCounts[1] * gyroCounts[1] + gyroCounts[2] * gyroCounts[2]);
    if (gyro < kStillGyroCounts) {
        // Counts quiet samples in total, not in a row; the first 60 still run the filter. Once the
        // flag is set, the return skips eskf, so fixes are ignored and out.rotation keeps the
        // caller's last value.
        if (++c.stillCount >= kStillSamples) c.still = true;
        if (c.still) {
            out.velocity = {};
            out.angularVelocity = {};
            out.position = c.heldPosition;
            return;
        }
    } else {
        c.still = false;
    }
    PlainFilter& f = c.filter;
    eskf(f, fix, dt);
    Vec3 p = f.nav.position;
    for (float& v : p) v = std::min(v, kPositionCap);
    // Undoes the axis swap controllerStep applied to the fix. Velocity swaps the same axes and
    // also negates the last one, as angularVelocity does.
    out.position = {p[0], p[2], p[1]};
    putRotation(out, f.nav.q);
    out.velocity = {f.nav.velocity[0], f.nav.velocity[2], -f.nav.velocity[1]};
    c.heldPosition = out.position;
}
}  // namespace

// The two products written out; q need not be of unit length (the optical
// stage turns with the frame's quaternion as it comes).
Vec3 rotate(const Quat& q, const Vec3& v) {
    // First q times v, then that times the conjugate of q. The result scales with the squared
    // length of q: (2, 0, 0, 0) returns 4 v.
    const float tw = -(q.x * v[0] + q.y * v[1] + q.z * v[2]);
    const float tx = q.w * v[0] + q.y * v[2] - q.z * v[1];
    const float ty = q.w * v[1] + q.z * v[0] - q.x * v[2];
    const float tz = q.w * v[2] + q.x * v[1] - q.y * v[0];
    return {-tw * q.x + tx * q.w - ty * q.z + tz * q.y, -tw * q.y + ty * q.w - tz * q.x + tx * q.z,
            -tw * q.z + tz * q.w - tx * q.y + ty * q.x};
}

// Leaves steps, noFix, previousRate and lastOutputPosition alone, so a filter that has already run
// would not level again; pass a fresh one, as initPlainController does.
void initPlainFilter(PlainFilter& f, const Vec3& leverArm, const std::array<double, 3>& fixSigma) {
    f.nav = PlainNav{};
    f.alignQ = {1.0f, 0.0f, 0.0f, 0.0f};
    f.leverArm = leverArm;
    for (int i = 0; i < 3; ++i) f.fixNoise[size_t(i)] = square(fixSigma[size_t(i)]);
    for (auto& row : f.p6)
        for (float& v : row) v = 0.0f;
    for (int i = 0; i < 6; ++i) f.p6[i][i] = square(kAlignSigma[i]);
    for (auto& row : f.p15)
        for (float& v : row) v = 0.0f;
    for (int i = 0; i < 15; ++i) f.p15[i][i] = square(kInitialSigma[i / 3]);
}

void airStep(PlainFilter& f, const Vec3& rate, const Vec3& force, const Vec3& fix, bool valid, PlainOutput& out,
             double dt) {
    // While levelling, out is not written at all.
    if (!begin(f, rate, force, dt)) return;
    if (valid) {
        f.noFix = 0;
        eskf(f, &fix, dt);
        navOutput(f, out);
    } else if (f.noFix < kAirCoastSteps) {
        eskf(f, nullptr, dt);
        navOutput(f, out);
        ++f.noFix;
    } else {
        // Zeroing the velocity on each held step keeps integration errors from piling up. The
        // covariance still grows, so the next fix pulls the state harder. out.q and the angles
        // keep their last values.
        f.nav.velocity = {};
        eskf(f, nullptr, dt);
        out.velocity = {};
        out.position = f.lastOutputPosition;
    }
    f.lastOutputPosition = out.position;
}

PlainNav lookAhead(const PlainFilter& f, double dt) {
    PlainNav s = f.nav;
    const Vec3 vOld = s.velocity;
    const Vec3 dVn = rotate(s.q, f.dV);
    Vec3 dTheta;
    for (int i = 0; i < 3; ++i) {
        const double gravity = i == 2 ? -double(kGravity) : 0.0;
        s.velocity[i] = float(double(s.velocity[i] + dVn[i]) + gravity * kLookAheadSeconds);
        // Uses the mean of the old and new velocity: from 1.0 to 1.2 the position moves by 1.1 *
        // 0.009 = 0.0099.
        s.position[i] = float(double(s.position[i]) + 0.5 * double(vOld[i] + s.velocity[i]) * kLookAheadSeconds);
        // Rescales the last turn to the look-ahead time; with a dt of 0.001 it is nine times as
        // large.
        dTheta[i] = float(double(f.dTheta[i]) / dt * kLookAheadSeconds);
    }
    s.q = normalise(mul(s.q, rotationQuat(dTheta)));
    return s;
}

void initPlainController(PlainController& c) {
    // The whole reset must come before initPlainFilter, whose covariances it would otherwise wipe;
    // it also clears the stillness state and the step count.
    c = PlainController{};
    initPlainFilter(c.filter, kControllerLeverArm, kControllerFixSigma);
}

bool controllerStep(PlainController& c, const Vec3& position, const Vec3& accelCounts, const Vec3& gyroCounts,
                    bool valid, PlainControllerOutput& out, double dt) {
    PlainFilter& f = c.filter;
    const Vec3 fix{position[0], position[2], position[1]};
    const Vec3 force{accelCounts[0] / kAccelCounts, accelCounts[1] / kAccelCounts, accelCounts[2] / kAccelCounts};
    const Vec3 rate{gyroCounts[0] / kGyroCounts, gyroCounts[1] / kGyroCounts, gyroCounts[2] / kGyroCounts};
    // Written before begin, so it is fresh even on the levelling calls that return false.
    out.angularVelocity = {rate[0], rate[2], -rate[1]};
    if (!begin(f, rate, force, dt)) return false;
    if (valid) {
        f.noFix = 0;
        controllerUpdate(c, &fix, gyroCounts, out, dt);
    } else if (f.noFix < kControllerCoastSteps) {
        controllerUpdate(c, nullptr, gyroCounts, out, dt);
        ++f.noFix;
    } else {
        f.nav.velocity = {};
        eskf(f, nullptr, dt);
        // Unlike airStep, a held controller still reports its current attitude; only position and
        // velocity are frozen.
        putRotation(out, f.nav.q);
        out.velocity = {};
        out.position = f.lastOutputPosition;
    }
    f.lastOutputPosition = out.position;
    return true;
}

}  // namespace kelo::bench::floor
