/* Helpers for the headset's display.
 *
 * On Linux they work on the X server that DISPLAY names (XRandR for outputs
 * and modes, Xlib and XTest for windows and clicks, NV-CONTROL for the NVIDIA
 * driver) and on the DRM devices in sysfs. The X libraries are loaded when a
 * helper first needs them: a process without them, or without a display,
 * loads this library all the same, and the helpers then report failure
 * (false, null) and change nothing. Progress texts go to standard output.
 * Any thread may call them; the display layout they change is the whole
 * server's, so concurrent changes (ours or other programs') race. */
#ifndef KELO_DISPLAY_H
#define KELO_DISPLAY_H

#include <stdbool.h>
#include "kelo_export.h"

/* A top-level window, pointer-sized and opaque. On X11 it carries the
 * window's XID: (Window)(uintptr_t)handle. Null is no window. */
typedef void* KeloWindowHandle;

KELO_EXTERN_C_BEGIN
/* True when a connected output's monitor id (EDID maker and product code,
 * "HWV0003" for the headset) contains "HWV0003" and the output shows a mode.
 * Prints "HWVRGlass:<id>" when it finds one. */
KELO_API bool IsHuaweiDisplayExist(void);
/* Gives that output the headset's 3200 x 1600 mode, adding the mode when the
 * output lacks it. Prints the outcome ("Not Find VRGlass", "... AllReady ...",
 * "Modify Solution Success!", "Modify Solution Fail!Code:-1" refused by the
 * server, "...Code:-2" the mode could not be added). */
KELO_API void CheckAndResetHwSolution(void);
/* Places the second connected output right of the first, its bottom edge on
 * the first one's top edge; the whole layout moves down when that place is
 * above the screen's top. False with fewer than two outputs showing a mode. */
KELO_API bool MoveHWMonitor(void);
/* Opens one more window "KELO VR" of class "KeloCompositor" at (1920, 0),
 * 3200 x 1600, served by a thread of its own until the window is closed.
 * False when the window cannot be created (no display). */
KELO_API bool CreateVRwnd(void);
/* The top-most window whose class and title are both "Headset Window", or
 * null. Changes nothing. */
KELO_API KeloWindowHandle SetHeadSetWndTopMost(void);
/* Blocks: waits for that window (at most the "iHeadsetWindowWaitMs" setting,
 * 120000 ms when unset, negative without limit), 3 s more, then clicks the left
 * button at (left + 300, top + 300) of it and puts the pointer back. True when
 * the click was made and the pointer is back. */
KELO_API bool CheckAndClickCompositor(void);
/* Starts the thread that makes the active window 254/255 opaque every 500 ms
 * (not a "UnityContainerWndClass" window, one with an opacity of its own, or
 * a hidden one); a second call while it runs does nothing. */
KELO_API void StartFixTopWndAlpha(void);
/* Ends that thread, waiting for it (at most one pass); nothing without one. */
KELO_API void StopFixTopWndAlpha(void);
/* Forces sync to vertical blank on or off and PowerMizer "prefer maximum
 * performance" through NV-CONTROL; the change lasts while the X server runs.
 * False (and nothing logged) without the NV-CONTROL extension. */
KELO_API bool SetNvidiaVSynv(bool on);
/* True when the first DRM card whose description ("<vendor> <device>" as
 * the PCI id database names them, the way lspci prints them) equals the text
 * exactly has a connected output. False for null. */
KELO_API bool bAdapterHasOutPut(const char* adapterDescription);
KELO_EXTERN_C_END

#endif
