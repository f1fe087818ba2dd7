#pragma once
// Stands in for the Air head fusion until a real one is built in: a still
// head at the origin with an identity orientation.
#include "fusion/head_fusion.h"

namespace kelo {

class NullHeadFusion final : public IHeadFusion {
public:
    static constexpr int kWhoAmI = 37;
    int init() override { return 0; }
    int whoAmI() override { return kWhoAmI; }
    int step(const AirSample& sample, const HeadImuRecord& imu, FusionOutput& out,
             float previousHeadingOffset) override;
};

}  // namespace kelo
