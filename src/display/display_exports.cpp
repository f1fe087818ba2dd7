// The display helpers' exported calls. This build has no display backend
// yet: every query reports that nothing was found and no action changes the
// system, with one line in the log per helper so that a client can tell why.
#include <atomic>

#include "base/export_guard.h"
#include "kelo/kelo_display.h"

namespace {
enum Helper { kExist, kReset, kMove, kCreate, kTopMost, kClick, kStartAlpha, kStopAlpha, kVSync, kAdapter, kCount };
std::atomic<bool> gReported[kCount];

bool reportUnavailable(Helper helper, const char* name) {
    if (!gReported[helper].exchange(true)) KLOG_WARN("{}: display helpers are not part of this build", name);
    return false;
}
}  // namespace

extern "C" {

KELO_API bool IsHuaweiDisplayExist(void) { KELO_GUARD(false, reportUnavailable(kExist, __func__)); }
KELO_API void CheckAndResetHwSolution(void) { KELO_GUARD_VOID(reportUnavailable(kReset, __func__)); }
KELO_API bool MoveHWMonitor(void) { KELO_GUARD(false, reportUnavailable(kMove, __func__)); }
KELO_API bool CreateVRwnd(void) { KELO_GUARD(false, reportUnavailable(kCreate, __func__)); }
KELO_API void* SetHeadSetWndTopMost(void) {
    KELO_GUARD(static_cast<void*>(nullptr), (reportUnavailable(kTopMost, __func__), static_cast<void*>(nullptr)));
}
KELO_API bool CheckAndClickCompositor(void) { KELO_GUARD(false, reportUnavailable(kClick, __func__)); }
KELO_API void StartFixTopWndAlpha(void) { KELO_GUARD_VOID(reportUnavailable(kStartAlpha, __func__)); }
KELO_API void StopFixTopWndAlpha(void) { KELO_GUARD_VOID(reportUnavailable(kStopAlpha, __func__)); }
KELO_API bool SetNvidiaVSynv(bool) { KELO_GUARD(false, reportUnavailable(kVSync, __func__)); }
KELO_API bool bAdapterHasOutPut(const char*) { KELO_GUARD(false, reportUnavailable(kAdapter, __func__)); }

}  // extern "C"
