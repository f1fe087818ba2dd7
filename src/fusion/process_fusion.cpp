#include "fusion/process_fusion.h"

#include <mutex>
#include <optional>

#include "base/process_lifetime.h"
#include "platform/clock.h"
#include "wire/imu_sample_hold.h"

namespace kelo {
namespace {
struct ProcessFusion {
    ProcessFusion() { resetExportImu(); }
    void resetExportImu() {
        std::lock_guard<std::mutex> lock(exportImuMutex);
        exportImu.emplace("Kelo_sins", initialNetworkImuRecord(), platform::systemSteadyMs);
    }

    fusion::StepLength stepLength;
    std::shared_ptr<fusion::AirHeadFusion> head = std::make_shared<fusion::AirHeadFusion>(stepLength);
    // Client threads may call the export at once; the hold is not thread-safe.
    std::mutex exportImuMutex;
    std::optional<ImuSampleHold> exportImu;
};

ProcessFusion& processFusion() {
    // Leaked on purpose: library threads may still use it while the process exits.
    return processLifetime<ProcessFusion>([] { return new ProcessFusion; });
}
}  // namespace

std::shared_ptr<fusion::AirHeadFusion> processHeadFusion() { return processFusion().head; }
fusion::StepLength& processStepLength() { return processFusion().stepLength; }

HeadImuRecord boundExportImuSample(const HeadImuRecord& sample) {
    ProcessFusion& p = processFusion();
    std::lock_guard<std::mutex> lock(p.exportImuMutex);
    return p.exportImu->admit(sample);
}

void resetProcessFusionForTests() {
    processFusion().stepLength.reset();
    processFusion().head->reset();
    processFusion().resetExportImu();
}

}  // namespace kelo
