/*
 * Supplies the vector, matrix and quaternion arithmetic for rotations in double precision.
 * Matrices are rows of three, multiply column vectors from the left and chain right to left. The
 * quaternion conversions are inverses of each other up to rounding and the sign of the quaternion,
 * which stands for the same rotation either way.
 */
#include "sim/truth_math.h"

#include <cmath>

namespace kelo::sim {

V3 operator+(const V3& a, const V3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
V3 operator-(const V3& a, const V3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
V3 operator*(double s, const V3& v) { return {s * v[0], s * v[1], s * v[2]}; }

V3 operator*(const M3& m, const V3& v) {
    V3 out{};
    for (size_t i = 0; i < 3; ++i) out[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
    return out;
}

M3 operator*(const M3& a, const M3& b) {
    M3 out{};
    for (size_t i = 0; i < 3; ++i)
        for (size_t j = 0; j < 3; ++j) out[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
    return out;
}

// For a rotation matrix the transpose is the inverse, so this also turns body to world into world
// to body.
M3 transposed(const M3& m) {
    M3 out{};
    for (size_t i = 0; i < 3; ++i)
        for (size_t j = 0; j < 3; ++j) out[i][j] = m[j][i];
    return out;
}

double length(const V3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

M3 rotationFromAngles(double yaw, double pitch, double roll) {
    const double cy = std::cos(yaw), sy = std::sin(yaw);
    const double cp = std::cos(pitch), sp = std::sin(pitch);
    const double cr = std::cos(roll), sr = std::sin(roll);
    const M3 rz{{{cy, -sy, 0}, {sy, cy, 0}, {0, 0, 1}}};
    const M3 ry{{{cp, 0, sp}, {0, 1, 0}, {-sp, 0, cp}}};
    const M3 rx{{{1, 0, 0}, {0, cr, -sr}, {0, sr, cr}}};
    // The rightmost factor acts on a vector first, so swapping factors gives another rotation.
    // With a yaw of 90 degrees alone, (1, 0, 0) becomes (0, 1, 0).
    return rz * ry * rx;
}

DQuat quaternionOf(const M3& r) {
    // Shepperd's method: the largest of the four squares first.
    const double trace = r[0][0] + r[1][1] + r[2][2];
    DQuat q{};
    if (trace > 0) {
        // Here s is 4w and above 2, so the divisions are well conditioned.
        const double s = 2.0 * std::sqrt(1.0 + trace);
        q = {0.25 * s, (r[2][1] - r[1][2]) / s, (r[0][2] - r[2][0]) / s, (r[1][0] - r[0][1]) / s};
    } else if (r[0][0] > r[1][1] && r[0][0] > r[2][2]) {
        // Here s is 4x. A half turn about x has the diagonal (1, -1, -1): the trace is -1, s = 2 *
        // sqrt(4) = 4 and q = (0, 1, 0, 0).
        const double s = 2.0 * std::sqrt(1.0 + r[0][0] - r[1][1] - r[2][2]);
        q = {(r[2][1] - r[1][2]) / s, 0.25 * s, (r[0][1] + r[1][0]) / s, (r[0][2] + r[2][0]) / s};
    } else if (r[1][1] > r[2][2]) {
        const double s = 2.0 * std::sqrt(1.0 + r[1][1] - r[0][0] - r[2][2]);
        q = {(r[0][2] - r[2][0]) / s, (r[0][1] + r[1][0]) / s, 0.25 * s, (r[1][2] + r[2][1]) / s};
    } else {
        const double s = 2.0 * std::sqrt(1.0 + r[2][2] - r[0][0] - r[1][1]);
        q = {(r[1][0] - r[0][1]) / s, (r[0][2] + r[2][0]) / s, (r[1][2] + r[2][1]) / s, 0.25 * s};
    }
    if (q.w < 0) q = {-q.w, -q.x, -q.y, -q.z};
    return q;
}

M3 matrixOf(const DQuat& raw) {
    // The quaternion must not be zero, or every element becomes NaN.
    const double n = std::sqrt(raw.w * raw.w + raw.x * raw.x + raw.y * raw.y + raw.z * raw.z);
    const double w = raw.w / n, x = raw.x / n, y = raw.y / n, z = raw.z / n;
    return {{{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
             {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
             {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}}};
}

}  // namespace kelo::sim
