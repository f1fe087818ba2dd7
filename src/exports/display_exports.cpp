// The display helpers' exported calls: each opens what it needs of the
// display backend for the call and hands it to the helper's steps. Without a
// display server (or its libraries) the steps get nothing to work on and
// report failure; why is logged once per kind of helper.
#include <atomic>
#include <cstdint>

#include "base/export_guard.h"
#include "display/compositor_window.h"
#include "display/foreground_alpha.h"
#include "display/headset_window.h"
#include "display/huawei_display.h"
#include "display/nvidia_vsync.h"
#include "kelo/kelo_display.h"

namespace kelo::display {
namespace {
std::atomic<bool> gNoLayoutLogged{false};
std::atomic<bool> gNoWindowsLogged{false};

std::unique_ptr<IScreenLayout> screenLayout() {
    std::string why;
    std::unique_ptr<IScreenLayout> layout = openScreenLayout(why);
    if (!layout && !gNoLayoutLogged.exchange(true)) KLOG_WARN("display helpers: {}", why);
    return layout;
}

std::unique_ptr<IWindowSystem> windowSystem() {
    std::string why;
    std::unique_ptr<IWindowSystem> windows = openWindowSystem(why);
    if (!windows && !gNoWindowsLogged.exchange(true)) KLOG_WARN("window helpers: {}", why);
    return windows;
}

KeloWindowHandle headsetWindowHandle() {
    std::unique_ptr<IWindowSystem> windows = windowSystem();
    const WindowId window = windows ? findHeadsetWindow(*windows) : 0;
    return reinterpret_cast<KeloWindowHandle>(static_cast<uintptr_t>(window));
}

bool clickCompositor() {
    std::unique_ptr<IWindowSystem> windows = windowSystem();
    return windows && clickHeadsetWindow(*windows, clickTimingFromConfig());
}
}  // namespace
}  // namespace kelo::display

using namespace kelo::display;

extern "C" {

KELO_API bool IsHuaweiDisplayExist(void) { KELO_GUARD(false, findHuaweiDisplay(screenLayout().get()).has_value()); }
KELO_API void CheckAndResetHwSolution(void) { KELO_GUARD_VOID(checkAndResetHwSolution(screenLayout().get())); }
KELO_API bool MoveHWMonitor(void) { KELO_GUARD(false, moveHWMonitor(screenLayout().get())); }
KELO_API bool CreateVRwnd(void) { KELO_GUARD(false, createCompositorWindow()); }
KELO_API KeloWindowHandle SetHeadSetWndTopMost(void) {
    KELO_GUARD(static_cast<KeloWindowHandle>(nullptr), headsetWindowHandle());
}
KELO_API bool CheckAndClickCompositor(void) { KELO_GUARD(false, clickCompositor()); }
KELO_API void StartFixTopWndAlpha(void) { KELO_GUARD_VOID(ForegroundAlpha::process().start()); }
KELO_API void StopFixTopWndAlpha(void) { KELO_GUARD_VOID(ForegroundAlpha::process().stop()); }
KELO_API bool SetNvidiaVSynv(bool on) { KELO_GUARD(false, SetNvidiaVSynvImp(openNvControl().get(), on)); }
KELO_API bool bAdapterHasOutPut(const char* adapterDescription) {
    KELO_GUARD(false, adapterDescriptionHasOutput(adapterDescription));
}

}  // extern "C"
