#pragma once
// Gauss-Jordan inversion with full pivoting, written over the matrix.
#include <cmath>
#include <utility>

#include "fusion/small_matrix.h"

namespace kelo::fusion {

// False when a pivot is negligible next to 1 (1 + |pivot| == 1 in double);
// the matrix is then left partly inverted.
template <size_t N>
bool invertFullPivot(Mat<N, N>& a) {
    std::array<size_t, N> pivotRow{};
    std::array<size_t, N> pivotColumn{};
    for (size_t k = 0; k < N; ++k) {
        size_t row = k, column = k;
        float largest = 0.0f;  // stays 0 when every candidate is 0 (or not a number)
        for (size_t i = k; i < N; ++i)
            for (size_t j = k; j < N; ++j)
                if (std::fabs(a(i, j)) > largest) {
                    largest = std::fabs(a(i, j));
                    row = i;
                    column = j;
                }
        if (1.0 + double(largest) == 1.0) return false;
        pivotRow[k] = row;
        pivotColumn[k] = column;
        // A pivot already in place (the usual case) needs no swap.
        if (row != k) std::swap(a.m[k], a.m[row]);
        if (column != k)
            for (size_t i = 0; i < N; ++i) std::swap(a(i, k), a(i, column));

        // Whole rows at a time; the pivot's own column is written last, from
        // the values it had before, so every entry ends as the step defines.
        const float p = 1.0f / a(k, k);
        eachOfRow(a.m[k], a.m[k], [p](auto& o, auto) { o *= p; });
        a(k, k) = p;
        for (size_t i = 0; i < N; ++i) {
            if (i == k) continue;
            const float aik = a(i, k);
            addScaled(a.m[i], -aik, a.m[k]);
            a(i, k) = -aik * p;
        }
    }
    for (size_t k = N; k-- > 0;) {
        if (pivotColumn[k] != k) std::swap(a.m[k], a.m[pivotColumn[k]]);
        if (pivotRow[k] != k)
            for (size_t i = 0; i < N; ++i) std::swap(a(i, k), a(i, pivotRow[k]));
    }
    return true;
}

}  // namespace kelo::fusion
