#pragma once
// The Air head fusion as the decoder and the Kelo_sins export call it: the
// frame's fields as a typed sample, and the headset's inertial record.
#include <cstdint>

#include "fusion/fusion_types.h"
#include "wire/air_sample.h"

namespace kelo {

class IHeadFusion {
public:
    virtual ~IHeadFusion() = default;
    virtual int init() = 0;      // init_Kelo_sins
    virtual int whoAmI() = 0;    // WHO_AM_I
    // Kelo_sins: one Air head frame plus its inertial sample. The caller
    // passes the previous call's heading offset, which the fusion need not use.
    virtual int step(const AirSample& sample, const HeadImuRecord& imu, FusionOutput& out,
                     float previousHeadingOffset) = 0;
};

}  // namespace kelo
