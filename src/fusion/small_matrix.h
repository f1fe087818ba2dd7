#pragma once
// Fixed-size row-major float matrices for the filters. Every product sums its
// terms in index order (k = 0, 1, ...) in single precision, so a result does
// not depend on the compiler's choice of kernel; nothing allocates. A term
// whose matrix factor is an exact zero is left out: it would add nothing to
// a sum of finite terms, and the transition matrices are mostly zeros. A
// product may be told which entries of that factor can be nonzero at all (a
// Pattern): it then visits only those, the same terms in the same order.
#include <array>
#include <cstddef>
#include <cstdint>

namespace kelo::fusion {

template <size_t N>
using Vec = std::array<float, N>;

template <size_t R, size_t C>
struct Mat {
    std::array<std::array<float, C>, R> m{};

    float& operator()(size_t i, size_t j) { return m[i][j]; }
    float operator()(size_t i, size_t j) const { return m[i][j]; }
};

// Which entries of an R x C matrix can be nonzero: each row's columns in
// increasing order. Entries outside it are exact zeros wherever it is used.
template <size_t R, size_t C>
struct Pattern {
    std::array<std::array<uint8_t, C>, R> columns{};
    std::array<uint8_t, R> counts{};

    // Every entry.
    static constexpr Pattern dense() {
        Pattern p;
        for (size_t i = 0; i < R; ++i)
            for (size_t j = 0; j < C; ++j) p.columns[i][p.counts[i]++] = uint8_t(j);
        return p;
    }
    // The entries a mask marks, row by row.
    static constexpr Pattern of(const std::array<std::array<bool, C>, R>& mask) {
        Pattern p;
        for (size_t i = 0; i < R; ++i)
            for (size_t j = 0; j < C; ++j)
                if (mask[i][j]) p.columns[i][p.counts[i]++] = uint8_t(j);
        return p;
    }
};

// A rectangle of entries, for building masks.
struct Block {
    size_t row, column, rows, columns;
};

// The mask of the given blocks, and of the diagonal when asked.
template <size_t R, size_t C, size_t N>
constexpr std::array<std::array<bool, C>, R> blockMask(const std::array<Block, N>& blocks, bool diagonal) {
    std::array<std::array<bool, C>, R> mask{};
    for (const Block& b : blocks)
        for (size_t i = b.row; i < b.row + b.rows; ++i)
            for (size_t j = b.column; j < b.column + b.columns; ++j) mask[i][j] = true;
    if (diagonal)
        for (size_t i = 0; i < R && i < C; ++i) mask[i][i] = true;
    return mask;
}

// Says that a loop's iterations touch different elements (GCC does not
// vectorise the row loops below without it; Clang checks at run time).
#if defined(__GNUC__) && !defined(__clang__)
#define KELO_INDEPENDENT_ITERATIONS _Pragma("GCC ivdep")
#else
#define KELO_INDEPENDENT_ITERATIONS
#endif

// op(out[j], b[j]) for every j of a row, each element on its own: the same
// arithmetic whatever the compiler makes of it. Split at a multiple of four
// so that the first part can run four elements at a time.
template <size_t C, typename Op>
inline void eachOfRow(std::array<float, C>& out, const std::array<float, C>& b, Op op) {
    constexpr size_t kWide = C - C % 4;
KELO_INDEPENDENT_ITERATIONS
#pragma GCC unroll 16
    for (size_t j = 0; j < kWide; ++j) op(out[j], b[j]);
#pragma GCC unroll 4
    for (size_t j = kWide; j < C; ++j) op(out[j], b[j]);
}

// out += a * b, element by element.
template <size_t C>
inline void addScaledRow(std::array<float, C>& out, float a, const std::array<float, C>& b) {
    eachOfRow(out, b, [a](float& o, float x) { o += a * x; });
}

// f(k, a(i, k)) for the entries of row i of a that pattern allows, in
// increasing k, leaving out the exact zeros.
template <size_t R, size_t C, typename F>
inline void forEachTerm(const Mat<R, C>& a, const Pattern<R, C>& pattern, size_t i, F f) {
    for (size_t n = 0; n < pattern.counts[i]; ++n) {
        const size_t k = pattern.columns[i][n];
        const float aik = a(i, k);
        if (aik != 0.0f) f(k, aik);
    }
}

// a (R x K) times b (K x C), visiting the entries of a that pattern allows.
template <size_t R, size_t K, size_t C>
Mat<R, C> multiply(const Mat<R, K>& a, const Mat<K, C>& b, const Pattern<R, K>& pattern) {
    Mat<R, C> out;
    // Row by row, each term added to the whole row: every out(i, j) still
    // gets its terms in the order k = 0, 1, ...
    for (size_t i = 0; i < R; ++i)
        forEachTerm(a, pattern, i, [&](size_t k, float aik) { addScaledRow(out.m[i], aik, b.m[k]); });
    return out;
}

// The dense product: the same loops over sizes the compiler knows.
template <size_t R, size_t K, size_t C>
Mat<R, C> multiply(const Mat<R, K>& a, const Mat<K, C>& b) {
    Mat<R, C> out;
    for (size_t i = 0; i < R; ++i)
        for (size_t k = 0; k < K; ++k) {
            const float aik = a(i, k);
            if (aik == 0.0f) continue;
            addScaledRow(out.m[i], aik, b.m[k]);
        }
    return out;
}

template <size_t R, size_t C>
Mat<C, R> transpose(const Mat<R, C>& a) {
    Mat<C, R> out;
    for (size_t i = 0; i < R; ++i)
#pragma GCC unroll 16
        for (size_t j = 0; j < C; ++j) out(j, i) = a(i, j);
    return out;
}

// a (R x K) times the transpose of b (C x K), formed as the transpose of
// b a': the same products summed in the same order, with b's zeros left out.
template <size_t R, size_t K, size_t C>
Mat<R, C> multiplyTransposed(const Mat<R, K>& a, const Mat<C, K>& b, const Pattern<C, K>& pattern) {
    return transpose(multiply(b, transpose(a), pattern));
}

template <size_t R, size_t K, size_t C>
Mat<R, C> multiplyTransposed(const Mat<R, K>& a, const Mat<C, K>& b) {
    return transpose(multiply(b, transpose(a)));
}

// The same product entry by entry, without the transposes: for a b with only
// a few entries per row (a selection matrix) against a large a.
template <size_t R, size_t K, size_t C>
Mat<R, C> multiplyTransposedSparse(const Mat<R, K>& a, const Mat<C, K>& b, const Pattern<C, K>& pattern) {
    Mat<R, C> out;
    for (size_t c = 0; c < C; ++c)
        forEachTerm(b, pattern, c, [&](size_t k, float bck) {
            for (size_t r = 0; r < R; ++r) out(r, c) += bck * a(r, k);
        });
    return out;
}

// a v, each row summed over the columns pattern allows.
template <size_t R, size_t C>
Vec<R> multiply(const Mat<R, C>& a, const Vec<C>& v, const Pattern<R, C>& pattern) {
    Vec<R> out{};
    for (size_t i = 0; i < R; ++i) {
        float s = 0.0f;
        for (size_t n = 0; n < pattern.counts[i]; ++n) {
            const size_t k = pattern.columns[i][n];
            s += a(i, k) * v[k];
        }
        out[i] = s;
    }
    return out;
}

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

template <size_t R, size_t C>
void addTo(Mat<R, C>& a, const Mat<R, C>& b) {
    for (size_t i = 0; i < R; ++i) eachOfRow(a.m[i], b.m[i], [](float& o, float x) { o += x; });
}

template <size_t R, size_t C>
void subtractFrom(Mat<R, C>& a, const Mat<R, C>& b) {
    for (size_t i = 0; i < R; ++i) eachOfRow(a.m[i], b.m[i], [](float& o, float x) { o -= x; });
}

// The square of each sigma formed in double and stored as float, on the diagonal.
template <size_t N>
Mat<N, N> diagonalOfSquares(const std::array<double, N>& sigmas) {
    Mat<N, N> a;
    for (size_t i = 0; i < N; ++i) a(i, i) = float(sigmas[i] * sigmas[i]);
    return a;
}

}  // namespace kelo::fusion
