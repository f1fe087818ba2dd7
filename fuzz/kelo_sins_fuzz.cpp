// The Kelo_sins export with any Air head frame and any inertial record, a
// run of steps per input: 64 frame bytes, then the 52 bytes of the record
// (bit patterns of any float: NaN, infinities, denormals), then the float
// handed on as the previous heading offset. Every output is finite, and each
// input starts from the fusion's state at library load.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fusion/process_fusion.h"
#include "fuzz_support.h"
#include "kelo/kelo_fusion.h"
#include "kelo_sins_steps.h"

using namespace kelo::fuzz;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    prepareFuzzerProcess(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kelo::resetProcessFusionForTests();
    init_Kelo_sins();
    float heading = 0.0f;
    for (size_t at = 0; at < size; at += kSinsStepBytes) {
        SinsStep step{};
        std::memcpy(&step, data + at, std::min(kSinsStepBytes, size - at));
        FusionOutput out{};
        if (Kelo_sins(step.frame, &step.imu, &out, nullptr, step.heading) != 0) std::abort();
        for (float value : out.values)
            if (!std::isfinite(value)) std::abort();
        if (out.opticalHeading > 1) std::abort();
        heading = out.values[13];
    }
    // The offset a caller hands back goes in once more as it came out.
    SinsStep last{};
    FusionOutput out{};
    Kelo_sins(last.frame, &last.imu, &out, nullptr, heading);
    for (float value : out.values)
        if (!std::isfinite(value)) std::abort();
    return 0;
}
