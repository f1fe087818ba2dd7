#pragma once
// The X client libraries as the display helpers use them: loaded at run time
// (never linked), one table of function pointers per library. The headers give
// the types only. A library that is missing, or lacks a function of its list,
// leaves its table unloaded and the helpers that need it report failure.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <NVCtrl/NVCtrlLib.h>

#include <string>

namespace kelo::display {

#define KELO_XLIB_FUNCTIONS(F)                                                                          \
    F(XOpenDisplay) F(XCloseDisplay) F(XDisplayString) F(XDefaultScreen) F(XScreenCount) F(XRootWindow)   \
    F(XConnectionNumber) F(XSetErrorHandler) F(XSetIOErrorHandler) F(XInternAtom) F(XGetAtomName) F(XFree) F(XSync) F(XFlush)   \
    F(XPending) F(XNextEvent) F(XSendEvent) F(XQueryExtension) F(XGetWindowProperty) F(XChangeProperty)   \
    F(XDeleteProperty) F(XGetClassHint) F(XSetClassHint) F(XStoreName) F(XSetWMProtocols)                 \
    F(XSetWMNormalHints) F(XCreateSimpleWindow) F(XDestroyWindow) F(XMapWindow) F(XUnmapWindow)           \
    F(XMoveWindow) F(XSelectInput) F(XWhitePixel) F(XBlackPixel) F(XQueryTree) F(XGetWindowAttributes)    \
    F(XTranslateCoordinates) F(XQueryPointer) F(XWarpPointer) F(XGrabServer) F(XUngrabServer) \
    F(XDisplayWidth) F(XDisplayHeight) F(XDisplayWidthMM) F(XDisplayHeightMM)

#define KELO_XRANDR_FUNCTIONS(F)                                                                         \
    F(XRRQueryExtension) F(XRRQueryVersion) F(XRRGetScreenResources) F(XRRGetScreenResourcesCurrent)       \
    F(XRRFreeScreenResources) F(XRRGetOutputInfo) F(XRRFreeOutputInfo) F(XRRGetCrtcInfo)                  \
    F(XRRFreeCrtcInfo) F(XRRGetOutputProperty) F(XRRChangeOutputProperty) F(XRRCreateMode)                \
    F(XRRAddOutputMode) F(XRRDestroyMode) F(XRRSetCrtcConfig) F(XRRSetScreenSize) F(XRRGetScreenSizeRange)

#define KELO_XTEST_FUNCTIONS(F) F(XTestQueryExtension) F(XTestFakeButtonEvent)

#define KELO_XNVCTRL_FUNCTIONS(F)                                                                        \
    F(XNVCTRLQueryVersion) F(XNVCTRLIsNvScreen) F(XNVCTRLQueryAttribute) F(XNVCTRLSetAttributeAndGetStatus) \
    F(XNVCTRLQueryTargetCount) F(XNVCTRLSetTargetAttributeAndGetStatus)

#define KELO_X_DECLARE(name) decltype(&::name) name = nullptr;

struct XlibFunctions {
    bool loaded = false;
    KELO_XLIB_FUNCTIONS(KELO_X_DECLARE)
    // Newer libX11 only (1.7): lets a lost server end our connection instead
    // of the whole process. Null when the library has none.
    decltype(&::XSetIOErrorExitHandler) XSetIOErrorExitHandler = nullptr;
};
struct XrandrFunctions {
    bool loaded = false;
    KELO_XRANDR_FUNCTIONS(KELO_X_DECLARE)
};
struct XtestFunctions {
    bool loaded = false;
    KELO_XTEST_FUNCTIONS(KELO_X_DECLARE)
};
struct XnvCtrlFunctions {
    bool loaded = false;
    KELO_XNVCTRL_FUNCTIONS(KELO_X_DECLARE)
};

#undef KELO_X_DECLARE

struct X11Api {
    XlibFunctions x;
    XrandrFunctions rr;
    XtestFunctions test;
    XnvCtrlFunctions nv;
    // Why a library is unloaded (empty when loaded).
    std::string xWhy, rrWhy, testWhy, nvWhy;
};

// The process's table, loaded on first use and kept while the process runs
// (detached window threads may be inside the libraries at exit).
const X11Api& x11Api();

// A table loaded from the given sonames (tests: a name that does not exist
// stands for a machine without that library).
struct X11LibraryNames {
    const char* x11 = "libX11.so.6";
    const char* xrandr = "libXrandr.so.2";
    const char* xtest = "libXtst.so.6";
    const char* xnvctrl = "libXNVCtrl.so.0";
};
X11Api loadX11Api(const X11LibraryNames& names);

}  // namespace kelo::display
