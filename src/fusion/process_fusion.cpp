#include "fusion/process_fusion.h"

#include "base/process_lifetime.h"

namespace kelo {
namespace {
struct ProcessFusion {
    fusion::StepLength stepLength;
    std::shared_ptr<fusion::AirHeadFusion> head = std::make_shared<fusion::AirHeadFusion>(stepLength);
};

ProcessFusion& processFusion() {
    // Leaked on purpose: library threads may still use it while the process exits.
    return processLifetime<ProcessFusion>([] { return new ProcessFusion; });
}
}  // namespace

std::shared_ptr<fusion::AirHeadFusion> processHeadFusion() { return processFusion().head; }
fusion::StepLength& processStepLength() { return processFusion().stepLength; }

void resetProcessFusionForTests() {
    processFusion().stepLength.reset();
    processFusion().head->reset();
}

}  // namespace kelo
