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

// The Kelo_sins export's inertial sample as the fusion may see it: bounded
// as the headset bridge bounds its own (each vector and the orientation held
// at its last usable value; before any, zero vectors and the identity
// orientation), so a client's absurd sample cannot throw the filters off for
// good. Any thread.
HeadImuRecord boundExportImuSample(const HeadImuRecord& sample);

// Puts the process-wide fusion, its step length and the export's sample
// hold back as they were at library load, for tests that run several cases
// in one process.
void resetProcessFusionForTests();

}  // namespace kelo
