/* A stand-in for the headset maker's library, built three ways:
 *   kelo_test_hmd            getRawPose and getHWVRPose
 *   kelo_test_hmd_raw_only   getRawPose only (KELO_TEST_HMD_NO_HWVR)
 *   kelo_test_hmd_no_pose    neither (KELO_TEST_HMD_NO_RAW_POSE)
 * Written in C against its own definition of the record, so the by-value
 * return crosses a real C boundary. A test sets the next reading with
 * kelo_test_hmd_set_pose (found with dlsym) and reads back how often
 * getRawPose was called. */
#include <string.h>

typedef struct TestRawPose {
    float values[11];
} TestRawPose;

static TestRawPose g_pose = {{0.5f, 1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f, 7.5f, 8.5f, 9.5f, 10.5f}};
static int g_calls;

__attribute__((visibility("default"))) void kelo_test_hmd_set_pose(const float* values) {
    memcpy(g_pose.values, values, sizeof g_pose.values);
}

__attribute__((visibility("default"))) int kelo_test_hmd_calls(void) { return g_calls; }

#ifndef KELO_TEST_HMD_NO_RAW_POSE
__attribute__((visibility("default"))) TestRawPose getRawPose(void) {
    ++g_calls;
    return g_pose;
}
#endif

#if !defined(KELO_TEST_HMD_NO_HWVR) && !defined(KELO_TEST_HMD_NO_RAW_POSE)
/* Only its presence is looked at. */
__attribute__((visibility("default"))) int getHWVRPose(void) { return 0; }
#endif
