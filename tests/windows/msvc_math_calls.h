/* What the MSVC-target caller (msvc_math_calls.cpp, compiled by clang for
   x86_64-pc-windows-msvc) hands back to the test: one row per call of an
   exported member of the value types, the values it saw. Plain C, the same
   layout for both compilers. */
#pragma once

struct MsvcMemberResult {
    const char* call;
    float values[4];
    int count;
};

#ifdef __cplusplus
extern "C"
#endif
    int kelo_msvc_member_results(struct MsvcMemberResult* rows, int capacity);
