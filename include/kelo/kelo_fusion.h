/* The Air head fusion's exported calls and records. */
#ifndef KELO_FUSION_H
#define KELO_FUSION_H

#include <stddef.h>
#include <stdint.h>
#include "kelo_export.h"

/* The headset's inertial sample: 0..2 specific force m/s^2, 3..5 angular
 * rate rad/s, 6..8 unused, 9..12 orientation quaternion w, x, y, z. */
typedef struct HeadImuRecord {
    float values[13];
} HeadImuRecord;

/* One fusion step: 0..2 position, 3..6 filter quaternion w x y z, 7..9
 * velocity m/s, 10..12 angular rate, 13 heading offset rad; the flag is 1
 * when the step produced an optical heading. */
typedef struct FusionOutput {
    float values[14];
    uint8_t opticalHeading;
} FusionOutput;

#ifdef __cplusplus
static_assert(sizeof(HeadImuRecord) == 52, "HeadImuRecord is 52 bytes");
static_assert(offsetof(FusionOutput, opticalHeading) == 56, "FusionOutput flag at byte 56");
#else
_Static_assert(sizeof(HeadImuRecord) == 52, "HeadImuRecord is 52 bytes");
_Static_assert(offsetof(FusionOutput, opticalHeading) == 56, "FusionOutput flag at byte 56");
#endif

KELO_EXTERN_C_BEGIN
/* Always 0. Call once before the first Kelo_sins. */
KELO_API int init_Kelo_sins(void);
/* Always 37. */
KELO_API int WHO_AM_I(void);
/* One Air head frame (64 bytes) with its inertial sample; always 0. The last
 * two arguments are passed through unread. Null pointers are ignored. */
KELO_API int Kelo_sins(const uint8_t* frame, const HeadImuRecord* imu, FusionOutput* out, void* reserved,
                       float reservedValue);
KELO_EXTERN_C_END

#endif
