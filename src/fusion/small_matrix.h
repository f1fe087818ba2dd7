#pragma once
// Fixed-size row-major float matrices for the filters. Every product sums its
// terms in index order (k = 0, 1, ...) in single precision, so a result does
// not depend on the compiler's choice of kernel; nothing allocates. A term
// whose matrix factor is an exact zero is left out: it would add nothing to
// a sum of finite terms, and the transition matrices are mostly zeros.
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

// a (R x K) times b (K x C).
template <size_t R, size_t K, size_t C>
Mat<R, C> multiply(const Mat<R, K>& a, const Mat<K, C>& b) {
    Mat<R, C> out;
    // Row by row, each term added to the whole row: every out(i, j) still
    // gets its terms in the order k = 0, 1, ...
    for (size_t i = 0; i < R; ++i)
        for (size_t k = 0; k < K; ++k) {
            const float aik = a(i, k);
            if (aik == 0.0f) continue;
            for (size_t j = 0; j < C; ++j) out(i, j) += aik * b(k, j);
        }
    return out;
}

template <size_t R, size_t C>
Mat<C, R> transpose(const Mat<R, C>& a) {
    Mat<C, R> out;
    for (size_t i = 0; i < R; ++i)
        for (size_t j = 0; j < C; ++j) out(j, i) = a(i, j);
    return out;
}

// a (R x K) times the transpose of b (C x K), formed as the transpose of
// b a': the same products summed in the same order, with b's zeros left out.
template <size_t R, size_t K, size_t C>
Mat<R, C> multiplyTransposed(const Mat<R, K>& a, const Mat<C, K>& b) {
    return transpose(multiply(b, transpose(a)));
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
    for (size_t i = 0; i < R; ++i)
        for (size_t j = 0; j < C; ++j) a(i, j) += b(i, j);
}

template <size_t R, size_t C>
void subtractFrom(Mat<R, C>& a, const Mat<R, C>& b) {
    for (size_t i = 0; i < R; ++i)
        for (size_t j = 0; j < C; ++j) a(i, j) -= b(i, j);
}

// a times the step length: each product formed in double, stored as float.
template <size_t R, size_t C>
Mat<R, C> scaledByStep(const Mat<R, C>& a, double dt) {
    Mat<R, C> out;
    for (size_t i = 0; i < R; ++i)
        for (size_t j = 0; j < C; ++j) out(i, j) = float(double(a(i, j)) * dt);
    return out;
}

// I + f dt, each entry formed in double and stored as float.
template <size_t N>
Mat<N, N> transitionMatrix(const Mat<N, N>& f, double dt) {
    Mat<N, N> phi;
    for (size_t i = 0; i < N; ++i)
        for (size_t j = 0; j < N; ++j) phi(i, j) = float((i == j ? 1.0 : 0.0) + double(f(i, j)) * dt);
    return phi;
}

// The square of each sigma formed in double and stored as float, on the diagonal.
template <size_t N>
Mat<N, N> diagonalOfSquares(const std::array<double, N>& sigmas) {
    Mat<N, N> a;
    for (size_t i = 0; i < N; ++i) a(i, i) = float(sigmas[i] * sigmas[i]);
    return a;
}

}  // namespace kelo::fusion
