#pragma once
// The measurement update both filters of InsFilter share: n states, m
// measurements, the products in the order S = (H P) H' + R, K = (P H') S^-1,
// x += K (z - H x), P -= (K S) K'.
#include "fusion/invert_full_pivot.h"
#include "fusion/small_matrix.h"

namespace kelo::fusion {

// False, with x and P untouched, when S cannot be inverted (it can only
// happen with a measurement noise that is not positive). hPattern says which
// entries of H can be nonzero.
template <size_t N, size_t M>
bool kalmanUpdate(Vec<N>& x, Mat<N, N>& p, const Vec<M>& z, const Mat<M, N>& h, const Mat<M, M>& r,
                  const Pattern<M, N>& hPattern) {
    Mat<M, M> s = multiplyTransposedSparse(multiply(h, p, hPattern), h, hPattern);
    addTo(s, r);
    Mat<M, M> sInverse = s;
    if (!invertFullPivot(sInverse)) return false;
    const Mat<N, M> k = multiply(multiplyTransposedSparse(p, h, hPattern), sInverse);

    const Vec<M> hx = multiply(h, x, hPattern);
    Vec<M> y{};
    for (size_t i = 0; i < M; ++i) y[i] = z[i] - hx[i];
    const Vec<N> ky = multiply(k, y);
    for (size_t i = 0; i < N; ++i) x[i] += ky[i];

    // (K S) K' row by row against K's transpose: for finite values the same
    // sums as the transposed product (only zero terms are left out differently).
    subtractFrom(p, multiply(multiply(k, s), transpose(k)));
    return true;
}

template <size_t N, size_t M>
bool kalmanUpdate(Vec<N>& x, Mat<N, N>& p, const Vec<M>& z, const Mat<M, N>& h, const Mat<M, M>& r) {
    static constexpr Pattern<M, N> kDense = Pattern<M, N>::dense();
    return kalmanUpdate(x, p, z, h, r, kDense);
}

}  // namespace kelo::fusion
