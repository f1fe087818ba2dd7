#pragma once
// The Air head fusion as the decoder calls it.
#include <cstdint>

#include "fusion/fusion_types.h"

namespace kelo {

class IHeadFusion {
public:
    virtual ~IHeadFusion() = default;
    virtual int init() = 0;      // init_Kelo_sins
    virtual int whoAmI() = 0;    // WHO_AM_I
    // Kelo_sins: one Air head frame plus its inertial sample.
    virtual int step(const uint8_t* frame, const HeadImuRecord& imu, FusionOutput& out, void* scratch,
                     float previousHeadingOffset) = 0;
};

}  // namespace kelo
