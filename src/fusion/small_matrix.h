#pragma once
// Fixed-size row-major float matrices for the filters. Every sum adds its
// terms in index order (k = 0, 1, ...) in single precision, so a result does
// not depend on the compiler's choice of kernel; nothing allocates. Where a
// matrix factor has exact zeros by its structure (the transition and
// measurement matrices), the filters leave those terms out: they would add
// nothing to a sum of finite terms.
#include <array>
#include <cstddef>
#include <cstring>

namespace kelo::fusion {

template <size_t N>
using Vec = std::array<float, N>;

template <size_t R, size_t C>
struct Mat {
    std::array<std::array<float, C>, R> m{};

    float& operator()(size_t i, size_t j) { return m[i][j]; }
    float operator()(size_t i, size_t j) const { return m[i][j]; }
};

// Four floats worked on at once, as the vector unit does (GCC's and Clang's
// vector types): each lane gets the IEEE arithmetic a float on its own gets.
using Lanes = float __attribute__((vector_size(16)));
inline Lanes loadLanes(const float* from) {
    Lanes v;
    std::memcpy(&v, from, sizeof v);
    return v;
}
inline void storeLanes(float* to, const Lanes& v) { std::memcpy(to, &v, sizeof v); }

// op(out[j], b[j]) for every j of a row, each element on its own: the same
// arithmetic whatever the width. Four elements at a time, then the rest one
// by one (chunks that overlap would keep the next row operation's loads from
// being served by this one's stores). op takes floats and Lanes.
template <size_t C, typename Op>
inline void eachOfRow(std::array<float, C>& out, const std::array<float, C>& b, Op op) {
    constexpr size_t kChunks = C / 4;
    std::array<Lanes, kChunks> o, x;
#pragma GCC unroll 4
    for (size_t c = 0; c < kChunks; ++c) {
        o[c] = loadLanes(out.data() + 4 * c);
        x[c] = loadLanes(b.data() + 4 * c);
    }
#pragma GCC unroll 4
    for (size_t c = 0; c < kChunks; ++c) op(o[c], x[c]);
#pragma GCC unroll 4
    for (size_t j = 4 * kChunks; j < C; ++j) op(out[j], b[j]);
#pragma GCC unroll 4
    for (size_t c = 0; c < kChunks; ++c) storeLanes(out.data() + 4 * c, o[c]);
}

// The terms of a sum, alike for single values and for whole rows (each
// element of a row on its own): the products that run a matrix's rows or
// the entries of one row through the same coefficients share one code.
inline float scaled(float a, float x) { return a * x; }
template <size_t C>
inline std::array<float, C> scaled(float a, const std::array<float, C>& x) {
    std::array<float, C> out = x;
    eachOfRow(out, x, [a](auto& o, auto v) { o = a * v; });
    return out;
}

inline void addTerm(float& out, float x) { out += x; }
template <size_t C>
inline void addTerm(std::array<float, C>& out, const std::array<float, C>& x) {
    eachOfRow(out, x, [](auto& o, auto v) { o += v; });
}

inline void addScaled(float& out, float a, float x) { out += a * x; }
template <size_t C>
inline void addScaled(std::array<float, C>& out, float a, const std::array<float, C>& x) {
    eachOfRow(out, x, [a](auto& o, auto v) { o += a * v; });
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
