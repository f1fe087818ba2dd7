/*
 * Turns one raw frame into three position fixes and a heading. Each pair's two angles and its
 * group's range become a vector, turned by the frame's quaternion, and two pairs of one group are
 * averaged. The centre group's fix then becomes the centre of four spheres, and the point where an
 * outer pair's sight line meets its sphere gives a heading candidate. The fixes therefore have to
 * be complete before the spheres, and all four candidates before the vote.
 */
#include "floors/optical_floor.h"

#include <cmath>
#include <cstring>
#include <numbers>

namespace kelo::bench::floor {
namespace {
constexpr double kPi = std::numbers::pi;
// Beyond the 90 degree limit in vote, so a missed line neither stands as a candidate nor supports
// another.
constexpr float kMissed = 180.0f;

int16_t i16(const uint8_t* f, size_t at) {
    int16_t v;
    std::memcpy(&v, f + at, sizeof v);
    return v;
}
uint16_t u16(const uint8_t* f, size_t at) {
    uint16_t v;
    std::memcpy(&v, f + at, sizeof v);
    return v;
}

// Head unit geometry (body frame, m): the spheres' centre and the four outer pairs.
constexpr Vec3 kReference{-0.0099068f, 0.0081072f, 0.021928f};
constexpr Vec3 kPoint1a{0.0563431f, -0.0009491f, 0.0185702f};
constexpr Vec3 kPoint1b{0.0669369f, -0.0115089f, 0.0188733f};
constexpr Vec3 kPoint3a{-0.0736369f, -0.0115089f, 0.0188733f};
constexpr Vec3 kPoint3b{-0.0630431f, -0.0009491f, 0.0185702f};

float distance(const Vec3& a, const Vec3& b) {
    const float x = a[0] - b[0], y = a[1] - b[1], z = a[2] - b[2];
    return std::sqrt(x * x + y * y + z * z);
}

struct Pair {
    size_t offset;  // horizontal angle; the vertical follows
    int group;      // 0, 1, 2
};
// Frame order of the pairs is 1b, 1a, 2, 3a, 3b; solved 1a, 1b, 2, 3a, 3b.
constexpr Pair kPair1a{9, 0}, kPair1b{5, 0}, kPair2{13, 1}, kPair3a{17, 2}, kPair3b{21, 2};

struct Solved {
    Vec3 v;
    float azimuth, elevation;
};

// Angles count 1/180 degree, the range 0.1 mm. Raw 8100, 8100 and 17321 give 45 degrees twice and
// 1.7321 m, so z = 1.7321 / sqrt(3) = 1.0 and the vector is (1, -1, 1) before the turn, its length
// the range. The returned angles are taken after the turn, as onSphere works in the tracking
// frame.
Solved solve(const uint8_t* f, const Pair& pair, uint16_t range, const Quat& q) {
    const float a = float(i16(f, pair.offset) * 0.0055555555);
    const float b = float(i16(f, pair.offset + 2) * 0.0055555555);
    const float r = float(range * 0.0001);
    const float ta = std::tan(float(a / 180.0 * kPi));
    const float tb = std::tan(float(b / 180.0 * kPi));
    const float z = r / std::sqrt(1.0f + ta * ta + tb * tb);
    const Vec3 v = rotate(q, {z * ta, -z, z * tb});
    return {v, std::atan2(v[0], -v[1]), std::atan2(v[2], -v[1])};
}

bool usable(const uint8_t* f, const Pair& pair, uint16_t range) {
    return i16(f, pair.offset) != 0 && i16(f, pair.offset + 2) != 0 && range != 0;
}

// The point of the sight line (az, el) on the sphere of radius l around p
// whose distance from the origin is nearer to r; false when it misses.
bool onSphere(float az, float el, float l, const Vec3& p, float r, Vec3& x) {
    const float t0 = std::tan(az), t1 = std::tan(el);
    const Vec3 d{-t0, 1.0f, -t1};
    const Vec3 c{d[1] * p[2] - d[2] * p[1], d[2] * p[0] - d[0] * p[2], d[0] * p[1] - d[1] * p[0]};
    // c is d x p. As k is at least 1, |c| <= l keeps the radicand below, equal to k l^2 - |c|^2,
    // from going negative. The negated >= also rejects a NaN.
    if (!(l >= std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]))) return false;
    const float k = t0 * t0 + t1 * t1 + 1.0f;
    const float along = p[1] - t0 * p[0] - t1 * p[2];
    const float pp = p[0] * p[0] + p[1] * p[1] + p[2] * p[2];
    const float w = float(std::sqrt(double(along * along - k * (pp - l * l))));
    const float s1 = (along + w) / k, s2 = (along - w) / k;
    const float n2 = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // Points on the -y side have a negative s, so distances compare its size. With r = 0.99 and
    // points at 1.02 and 0.98 the errors are 0.03 and 0.01, and the second is taken.
    const float e1 = std::fabs(std::fabs(s1) * n2 - r), e2 = std::fabs(std::fabs(s2) * n2 - r);
    const float s = e2 > e1 ? s1 : s2;
    x = {d[0] * s, d[1] * s, d[2] * s};
    return true;
}

double degrees(float radians) { return double(radians * 180.0f) / kPi; }

// Around each candidate, averages those within 2 degrees whose size is between 30 and 90, and
// keeps the largest group, on equal counts the one with less spread. 40, 41, 41.5 and 180 give a
// group of three with mean 40.83. A group needs two members; without one headingDegrees keeps its
// old value, so headingValid has to be read first.
void vote(OpticalResult& out) {
    const std::array<float, 4>& c = out.candidates;
    int best = 1;
    float bestError = 0.0f;
    for (size_t i = 0; i < 4; ++i) {
        if (std::fabs(c[i]) >= 90.0f) continue;
        int count = 0;
        float sum = 0.0f, error = 0.0f;
        for (float cj : c)
            if (std::fabs(cj) < 90.0f && std::fabs(cj) > 30.0f && std::fabs(c[i] - cj) < 2.0f) {
                ++count;
                sum += cj;
            }
        if (count == 0) continue;
        const float mean = sum / float(count);
        for (float cj : c)
            if (std::fabs(cj) < 90.0f && std::fabs(c[i] - cj) < 2.0f) error += std::fabs(cj - mean);
        if ((count > best && count > 1) || (count == best && count >= 2 && bestError > error)) {
            best = count;
            bestError = error;
            out.headingDegrees = mean;
        }
    }
    out.headingValid = best > 1;
}
}  // namespace

void opticalSolve(const uint8_t* f, OpticalResult& out) {
    // In the order of az and el: about 67, 79, 67 and 54 mm.
    static const float kRadius[4] = {distance(kPoint1a, kReference), distance(kPoint1b, kReference),
                                     distance(kPoint3a, kReference), distance(kPoint3b, kReference)};
    Quat q{i16(f, 51) / 32767.0f, i16(f, 53) / 32767.0f, i16(f, 55) / 32767.0f, i16(f, 57) / 32767.0f};
    // The identity leaves the vectors as measured.
    if (q.w == 0.0f || f[1] != 3) q = {1.0f, 0.0f, 0.0f, 0.0f};
    const uint16_t range[3] = {u16(f, 25), u16(f, 27), u16(f, 29)};

    // Angles of the outer pairs (1a, 1b, 3a, 3b), zero for a pair not solved.
    float az[4] = {}, el[4] = {};
    const Pair* firsts[2] = {&kPair1a, &kPair3a};
    const Pair* seconds[2] = {&kPair1b, &kPair3b};
    for (int g = 0; g < 2; ++g) {
        const int group = g == 0 ? 0 : 2;
        const bool a = usable(f, *firsts[g], range[group]), b = usable(f, *seconds[g], range[group]);
        Vec3& fix = out.fix[size_t(group)];
        fix = {};
        if (a) {
            const Solved s = solve(f, *firsts[g], range[group], q);
            az[2 * g] = s.azimuth;
            el[2 * g] = s.elevation;
            fix = s.v;
        }
        if (b) {
            const Solved s = solve(f, *seconds[g], range[group], q);
            az[2 * g + 1] = s.azimuth;
            el[2 * g + 1] = s.elevation;
            fix = a ? Vec3{(fix[0] + s.v[0]) / 2.0f, (fix[1] + s.v[1]) / 2.0f, (fix[2] + s.v[2]) / 2.0f} : s.v;
        }
        out.valid[size_t(group)] = a || b;
    }
    out.valid[1] = usable(f, kPair2, range[1]);
    out.fix[1] = out.valid[1] ? solve(f, kPair2, range[1], q).v : Vec3{};

    const Vec3& p = out.fix[1];
    for (int k = 0; k < 4; ++k) {
        const float r = float(range[k < 2 ? 0 : 2] * 0.0001);
        Vec3 x;
        float& c = out.candidates[size_t(k)];
        if (!onSphere(az[k], el[k], kRadius[k], p, r, x)) {
            c = kMissed;
            continue;
        }
        const float dx = p[0] - x[0], dy = p[1] - x[1];
        static constexpr double kOffset[4] = {7.7586, 14.0912, -19.9517, -9.6409};
        // For a point level with the centre fix in y the arctangent is 0 and the offset alone
        // remains: 7.7586 for 1a when the point lies towards +x, -19.9517 for 3a when it lies
        // towards -x.
        const double heading =
            k < 2 ? -degrees(std::atan2(dy, -dx)) + kOffset[k] : degrees(std::atan2(dy, dx)) + kOffset[k];
        c = std::isfinite(float(heading)) ? float(heading) : kMissed;
    }
    vote(out);
}

}  // namespace kelo::bench::floor
