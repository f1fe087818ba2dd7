/*
 * Opens a window on a detached thread and tells the caller whether it came up. The caller blocks
 * on a future until that thread has answered, and the thread then stays behind to serve the
 * window's events until the window is destroyed.
 */
#include "display/compositor_window.h"

#include <future>
#include <thread>

#include "base/console_output.h"
#include "base/export_guard.h"
#include "base/logging.h"
#include "platform/library_threads.h"
#include "display/huawei_display.h"

namespace kelo::display {

WindowRequest compositorWindowRequest() { return {"KeloCompositor", "KELO VR", {1920, 0, kHeadsetSize.width, kHeadsetSize.height}}; }

bool createCompositorWindow() {
    consolePrintf("CreateCompositorWnd Start\n");
    std::promise<bool> created;
    std::future<bool> result = created.get_future();
    std::thread([created = std::move(created)]() mutable {
        platform::LibraryThreadMark libraryThread;
        guardedVoid("compositor window", [&] {
            std::string why;
            std::unique_ptr<IWindowSystem> windows = openWindowSystem(why);
            WindowId window = windows ? windows->createWindow(compositorWindowRequest()) : 0;
            if (!windows) KLOG_WARN("no compositor window: {}", why);
            if (windows && !window) KLOG_WARN("the window system refused the compositor window");
            // The answer goes out before the event loop, which returns only when the window is
            // gone or the connection is lost; after the loop it would hold the caller up for all
            // that time.
            created.set_value(window != 0);
            if (window) windows->runUntilDestroyed(window);
        });
    }).detach();
    // A thread that failed before answering leaves a broken promise: false.
    bool ok = false;
    try {
        ok = result.get();
    } catch (const std::future_error&) {
    }
    consolePrintf("CreateCompositorWnd Finish\n");
    return ok;
}

}  // namespace kelo::display
