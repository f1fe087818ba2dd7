// trackConfig.json with any content: the settings load (or keep their
// defaults) and size their record cache within bounds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "decode/track_info_analysis.h"
#include "fuzz_support.h"

using KELOVR::TrackInfoAnalysis;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    kelo::fuzz::prepareFuzzerProcess(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::FILE* file = std::fopen(TrackInfoAnalysis::kFileName, "wb");
    if (!file) std::abort();
    if (std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);
    TrackInfoAnalysis settings;
    if (settings.cacheNumber() < 0 || settings.cacheNumber() > TrackInfoAnalysis::kMaxCacheNumber ||
        settings.cache().size() != size_t(settings.cacheNumber()))
        std::abort();
    return 0;
}
