#pragma once
// Windows, the cursor and synthetic clicks through the Win32 window calls;
// "layered with alpha" is WS_EX_LAYERED with SetLayeredWindowAttributes.
// A window it creates belongs to the creating thread, which then serves it
// (runUntilDestroyed).
#include "display/display_backend.h"

namespace kelo::display {

class Win32WindowSystem final : public IWindowSystem {
public:
    // The window station does not go away under a process.
    bool lost() const override { return false; }
    WindowId findWindow(std::string_view windowClass, std::string_view title) override;
    std::optional<Rect> frameRect(WindowId window) override;
    std::optional<Point> pointer() override;
    bool warpPointer(Point at) override;
    bool clickAtPointer() override;
    WindowId activeWindow() override;
    std::string windowClass(WindowId window) override;
    bool hasOpacity(WindowId window) override;
    bool isShown(WindowId window) override;
    bool setOpacity(WindowId window, uint32_t opacity) override;
    WindowId createWindow(const WindowRequest& request) override;
    void runUntilDestroyed(WindowId window) override;
};

}  // namespace kelo::display
