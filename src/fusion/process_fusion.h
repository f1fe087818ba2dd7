#pragma once
// The fusion's state is process-wide: the exported calls and the decoder's
// Air head path share one Air head fusion, and it shares its step length with
// the decoder's controller filters.
#include <memory>

#include "fusion/air_head_fusion.h"
#include "fusion/step_length.h"

namespace kelo {

std::shared_ptr<fusion::AirHeadFusion> processHeadFusion();
fusion::StepLength& processStepLength();

// Puts the process-wide fusion and its step length back as they were at
// library load, for tests that run several cases in one process.
void resetProcessFusionForTests();

}  // namespace kelo
