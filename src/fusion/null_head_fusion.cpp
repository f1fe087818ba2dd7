/*
 * Each step discards what the output held, then writes a unit w and returns 0.
 */
#include "fusion/null_head_fusion.h"

namespace kelo {
namespace {
constexpr int kQuaternionW = 3;
}

int NullHeadFusion::step(const AirSample&, const HeadImuRecord&, FusionOutput& out, float) {
    out = FusionOutput{};
    out.values[kQuaternionW] = 1.0f;
    return 0;
}

}  // namespace kelo
