/*
 * Declares the window side of the display backend on a connection it owns alone. Window ids cross
 * the interface as plain numbers with 0 for none, and lookups that can fail return an empty
 * optional, so callers need no Xlib types.
 */
#pragma once
// Windows, the pointer and synthetic clicks through Xlib, XTest and the
// window-manager hints (EWMH) on one X connection.
#include <memory>

#include "display/display_backend.h"
#include "display/x11/x11_connection.h"

namespace kelo::display {

class X11WindowSystem final : public IWindowSystem {
public:
    explicit X11WindowSystem(std::unique_ptr<XConnection> connection);

    bool lost() const override { return m_Connection->lost(); }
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

private:
    Window search(Window under, std::string_view windowClass, std::string_view title);
    // The parent is written only when a pointer is given, and is None for the root.
    std::vector<Window> children(Window window, Window* parent = nullptr);

    // Must stay the first member: the two below are borrowed from it and initialised after it.
    std::unique_ptr<XConnection> m_Connection;
    const XlibFunctions& m_X;
    Display* const m_Display;
};

}  // namespace kelo::display
