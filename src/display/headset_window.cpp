/*
 * Finds another program's window and clicks inside it, then returns the pointer to where it was.
 * The click polls for the window, lets it settle and only then reads the frame and the pointer,
 * with waits taken from a ClickTiming whose limit the configuration can replace.
 */
#include "display/headset_window.h"

#include <thread>

#include <nlohmann/json.hpp>

#include "base/kelo_config.h"
#include "base/logging.h"

namespace kelo::display {

WindowId findHeadsetWindow(IWindowSystem& windows) { return windows.findWindow(kHeadsetWindowName, kHeadsetWindowName); }

ClickTiming clickTimingFromConfig() {
    ClickTiming timing;
    const nlohmann::json values = KeloConfig::instance().values();
    auto it = values.find(configkey::kHeadsetWindowWaitMs);
    // A missing or non-integer setting leaves the default limit in place; a negative one means no
    // limit.
    if (it != values.end() && it->is_number_integer()) timing.limit = std::chrono::milliseconds(it->get<int64_t>());
    return timing;
}

bool clickHeadsetWindow(IWindowSystem& windows, const ClickTiming& timing) {
    const auto deadline = std::chrono::steady_clock::now() + timing.limit;
    WindowId window = 0;
    for (;;) {
        std::this_thread::sleep_for(timing.poll);
        if ((window = findHeadsetWindow(windows)) != 0) break;
        if (windows.lost()) return false;
        // Checked only after a look, so even a limit of 0 sleeps one poll interval and searches
        // once.
        if (timing.limit.count() >= 0 && std::chrono::steady_clock::now() >= deadline) {
            KLOG_WARN("no \"{}\" window within {} ms ({})", kHeadsetWindowName, timing.limit.count(),
                      configkey::kHeadsetWindowWaitMs);
            return false;
        }
    }
    std::this_thread::sleep_for(timing.settle);
    std::optional<Rect> frame = windows.frameRect(window);
    std::optional<Point> saved = windows.pointer();
    if (!frame || !saved) return false;

    windows.warpPointer({frame->x + kClickOffset, frame->y + kClickOffset});
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const bool clicked = windows.clickAtPointer();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The move back stands first because && would skip it after a failed click.
    return windows.warpPointer(*saved) && clicked;
}

}  // namespace kelo::display
