/* Helpers for the headset's display. */
#ifndef KELO_DISPLAY_H
#define KELO_DISPLAY_H

#include <stdbool.h>
#include "kelo_export.h"

KELO_EXTERN_C_BEGIN
/* This build has no display backend yet: the queries report that nothing was
 * found (false, null) and the actions change nothing. */
KELO_API bool IsHuaweiDisplayExist(void);
KELO_API void CheckAndResetHwSolution(void);
KELO_API bool MoveHWMonitor(void);
KELO_API bool CreateVRwnd(void);
/* The "Headset Window" window, or null. */
KELO_API void* SetHeadSetWndTopMost(void);
KELO_API bool CheckAndClickCompositor(void);
KELO_API void StartFixTopWndAlpha(void);
KELO_API void StopFixTopWndAlpha(void);
KELO_API bool SetNvidiaVSynv(bool on);
KELO_API bool bAdapterHasOutPut(const char* adapterDescription);
KELO_EXTERN_C_END

#endif
