#pragma once
// The fusion's state is process-wide: the exported calls and the decoder's
// Air head path share one instance.
#include <memory>

#include "fusion/head_fusion.h"

namespace kelo {

std::shared_ptr<IHeadFusion> processHeadFusion();

}  // namespace kelo
