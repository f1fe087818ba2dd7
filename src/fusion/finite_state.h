#pragma once
// Whether a record holds only finite numbers: what the Air head fusion checks
// of each call's input and result before it keeps the call.
#include <cmath>

#include "fusion/air_head_fusion.h"

namespace kelo::fusion {

template <size_t N>
bool allFinite(const Vec<N>& values) {
    for (float v : values)
        if (!std::isfinite(v)) return false;
    return true;
}
bool allFinite(const Quat& q);
bool allFinite(const FusionOutput& out);
// What a later call reads: the nominal states, the attitudes, both
// covariances, the outputs, the fixes, the prediction and the smoother.
bool allFinite(const AirHeadState& s);

}  // namespace kelo::fusion
