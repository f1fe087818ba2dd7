#pragma once
// Fixed-size row-major float matrices for the filters. Every sum adds its
// terms in index order (k = 0, 1, ...) in single precision, so a result does
// not depend on the compiler's choice of kernel; nothing allocates. Where a
// matrix factor has exact zeros by its structure (the transition and
// measurement matrices), the filters leave those terms out: they would add
// nothing to a sum of finite terms.
#include <array>
#include <cstddef>

namespace kelo::fusion {

template <size_t N>
using Vec = std::array<float, N>;

template <size_t R, size_t C>
struct Mat {
    std::array<std::array<float, C>, R> m{};

    float& operator()(size_t i, size_t j) { return m[i][j]; }
    float operator()(size_t i, size_t j) const { return m[i][j]; }
};

// Says that a loop's iterations touch different elements (GCC does not
// vectorise the row loops below without it; Clang checks at run time).
#if defined(__GNUC__) && !defined(__clang__)
#define KELO_INDEPENDENT_ITERATIONS _Pragma("GCC ivdep")
#else
#define KELO_INDEPENDENT_ITERATIONS
#endif

// op(out[j], b[j]) for every j of a row, each element on its own: the same
// arithmetic whatever the compiler makes of it. Split at a multiple of four
// so that the first part can run four elements at a time; b is read into a
// local row first, which out cannot overlap, so that the compiler need not
// keep the elements' loads and stores in order.
template <size_t C, typename Op>
inline void eachOfRow(std::array<float, C>& out, const std::array<float, C>& b, Op op) {
    const std::array<float, C> in = b;
    constexpr size_t kWide = C - C % 4;
KELO_INDEPENDENT_ITERATIONS
#pragma GCC unroll 16
    for (size_t j = 0; j < kWide; ++j) op(out[j], in[j]);
#pragma GCC unroll 4
    for (size_t j = kWide; j < C; ++j) op(out[j], in[j]);
}

// The terms of a sum, alike for single values and for whole rows (each
// element of a row on its own): the products that run a matrix's rows or
// the entries of one row through the same coefficients share one code.
inline float scaled(float a, float x) { return a * x; }
template <size_t C>
inline std::array<float, C> scaled(float a, const std::array<float, C>& x) {
    std::array<float, C> out = x;
    eachOfRow(out, x, [a](float& o, float v) { o = a * v; });
    return out;
}

inline void addTerm(float& out, float x) { out += x; }
template <size_t C>
inline void addTerm(std::array<float, C>& out, const std::array<float, C>& x) {
    eachOfRow(out, x, [](float& o, float v) { o += v; });
}

inline void addScaled(float& out, float a, float x) { out += a * x; }
template <size_t C>
inline void addScaled(std::array<float, C>& out, float a, const std::array<float, C>& x) {
    eachOfRow(out, x, [a](float& o, float v) { o += a * v; });
}

// a v, each row summed over all columns.
template <size_t R, size_t C>
Vec<R> multiply(const Mat<R, C>& a, const Vec<C>& v) {
    Vec<R> out{};
    for (size_t i = 0; i < R; ++i) {
        float s = 0.0f;
        for (size_t k = 0; k < C; ++k) s += a(i, k) * v[k];
        out[i] = s;
    }
    return out;
}

// The square of each sigma formed in double and stored as float, on the diagonal.
template <size_t N>
Mat<N, N> diagonalOfSquares(const std::array<double, N>& sigmas) {
    Mat<N, N> a;
    for (size_t i = 0; i < N; ++i) a(i, i) = float(sigmas[i] * sigmas[i]);
    return a;
}

}  // namespace kelo::fusion
