// The fusion's exported calls, on the process-wide instance the decoder uses.
#include "base/export_guard.h"
#include "fusion/process_fusion.h"
#include "kelo/kelo_fusion.h"

extern "C" {

KELO_API int init_Kelo_sins(void) { KELO_GUARD(0, kelo::processHeadFusion()->init()); }

KELO_API int WHO_AM_I(void) { KELO_GUARD(37, kelo::processHeadFusion()->whoAmI()); }

KELO_API int Kelo_sins(const uint8_t* frame, const HeadImuRecord* imu, FusionOutput* out, void* reserved,
                       float reservedValue) {
    if (!frame || !imu || !out) return 0;
    // The reserved pointer is the caller's and never read.
    (void)reserved;
    // The sample is bounded as the decoder's own sources bound theirs.
    KELO_GUARD(0, kelo::processHeadFusion()->step(kelo::decodeAirSample(frame), kelo::boundExportImuSample(*imu),
                                                  *out, reservedValue));
}

}  // extern "C"
