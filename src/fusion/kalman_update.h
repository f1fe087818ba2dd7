#pragma once
// The measurement update both filters of InsFilter share: n states, m
// measurements, the products in the order S = (H P) H' + R, K = (P H') S^-1,
// x += K (z - H x), P -= (K S) K'.
#include "fusion/invert_full_pivot.h"
#include "fusion/small_matrix.h"

namespace kelo::fusion {

// False, with x and P untouched, when S cannot be inverted (it can only
// happen with a measurement noise that is not positive).
template <size_t N, size_t M>
bool kalmanUpdate(Vec<N>& x, Mat<N, N>& p, const Vec<M>& z, const Mat<M, N>& h, const Mat<M, M>& r) {
    Mat<M, M> s = multiplyTransposed(multiply(h, p), h);
    addTo(s, r);
    Mat<M, M> sInverse = s;
    if (!invertFullPivot(sInverse)) return false;
    const Mat<N, M> k = multiply(multiplyTransposed(p, h), sInverse);

    const Vec<M> hx = multiply(h, x);
    Vec<M> y{};
    for (size_t i = 0; i < M; ++i) y[i] = z[i] - hx[i];
    const Vec<N> ky = multiply(k, y);
    for (size_t i = 0; i < N; ++i) x[i] += ky[i];

    subtractFrom(p, multiplyTransposed(multiply(k, s), k));
    return true;
}

}  // namespace kelo::fusion
