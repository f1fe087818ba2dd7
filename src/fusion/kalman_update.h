#pragma once
// The measurement update both filters of InsFilter share: n states, m
// measurements, the products in the order S = (H P) H' + R, K = (P H') S^-1,
// x += K (z - H x), P -= (K S) K'.
//
// Both filters' H have one entry per row (the position fix observes three
// states, the levelling measurement two), so H is given as that entry's
// column and value; each sum below has the terms the full products would
// have with H's zeros left out, in the same order. K is kept transposed so
// that every product runs along whole rows.
#include <cstdint>

#include "fusion/invert_full_pivot.h"
#include "fusion/small_matrix.h"

namespace kelo::fusion {

// H with one entry per row: row a is value[a] at column state[a].
template <size_t M>
struct Observation {
    std::array<uint8_t, M> state;
    std::array<float, M> value;
};

// False, with x and P untouched, when S cannot be inverted (it can only
// happen with a measurement noise that is not positive).
template <size_t N, size_t M>
bool kalmanUpdate(Vec<N>& x, Mat<N, N>& p, const Vec<M>& z, const Observation<M>& h, const Mat<M, M>& r) {
    Mat<M, M> s;
    for (size_t a = 0; a < M; ++a)
        for (size_t b = 0; b < M; ++b) s(a, b) = h.value[b] * (h.value[a] * p(h.state[a], h.state[b])) + r(a, b);
    Mat<M, M> sInverse = s;
    if (!invertFullPivot(sInverse)) return false;

    // (P H')' and K' = (S^-1)' (P H')', row by row.
    Mat<M, N> pht, kt;
    for (size_t a = 0; a < M; ++a)
        for (size_t i = 0; i < N; ++i) pht(a, i) = h.value[a] * p(i, h.state[a]);
    for (size_t b = 0; b < M; ++b) {
        kt.m[b] = scaled(sInverse(0, b), pht.m[0]);
        for (size_t a = 1; a < M; ++a) addScaled(kt.m[b], sInverse(a, b), pht.m[a]);
    }

    Vec<M> y;
    for (size_t a = 0; a < M; ++a) y[a] = z[a] - h.value[a] * x[h.state[a]];
    Vec<N> ky = scaled(y[0], kt.m[0]);
    for (size_t a = 1; a < M; ++a) addScaled(ky, y[a], kt.m[a]);
    addTerm(x, ky);

    // (K S)' = S' K', then P -= (K S) K' a row at a time.
    Mat<M, N> kst;
    for (size_t b = 0; b < M; ++b) {
        kst.m[b] = scaled(s(0, b), kt.m[0]);
        for (size_t a = 1; a < M; ++a) addScaled(kst.m[b], s(a, b), kt.m[a]);
    }
    for (size_t i = 0; i < N; ++i) {
        Vec<N> ksk = scaled(kst(0, i), kt.m[0]);
        for (size_t a = 1; a < M; ++a) addScaled(ksk, kst(a, i), kt.m[a]);
        eachOfRow(p.m[i], ksk, [](auto& o, auto v) { o -= v; });
    }
    return true;
}

}  // namespace kelo::fusion
