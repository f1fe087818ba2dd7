#pragma once
#include "kelo/kelo_fusion.h"

namespace kelo {

using ::FusionOutput;
using ::HeadImuRecord;

// The network headset record before any datagram arrived: 48 zero bytes,
// then the float 1.0.
inline HeadImuRecord initialNetworkImuRecord() {
    HeadImuRecord r{};
    r.values[12] = 1.0f;
    return r;
}

}  // namespace kelo
