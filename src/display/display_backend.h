#pragma once
// What the display helpers need from the platform's display server: the
// screen layout (outputs, their monitors and modes), the windows with the
// pointer and synthetic clicks, and the graphics driver's settings. The
// helpers' steps (texts, order, waits) are written against these interfaces;
// each platform supplies one implementation (X11 with XRandR, XTest and
// NV-CONTROL on Linux, see x11/display_backend_x11.cpp; the Win32 display
// and window calls, DXGI and NvAPI on Windows, see win32/).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::display {

struct Point {
    int x = 0;
    int y = 0;
    bool operator==(const Point&) const = default;
};
struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
};
struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Rect&) const = default;
};

// A top-level window of the display server; 0 is no window.
using WindowId = uint64_t;

struct OutputInfo {
    std::string name;       // the server's name for the output ("DP-1")
    std::string monitorId;  // the monitor's id from its EDID ("HWV0003"); empty without one
    // Position and size of the output's current mode; none while it shows nothing.
    std::optional<Rect> current;
    std::vector<Size> modes;  // the modes the output offers, in the server's order
};

// Results of a mode change, as the mode-change texts print them.
enum ModeChange : int {
    eModeChanged = 0,
    eModeChangeFailed = -1,  // the server refused the new configuration
    eModeUnavailable = -2,   // the output lacks the mode and it could not be added
};

// One connection to the display server's screen layout.
class IScreenLayout {
public:
    virtual ~IScreenLayout() = default;
    // The outputs with a monitor attached, in the server's order.
    virtual std::vector<OutputInfo> connectedOutputs() = 0;
    // Shows the given size on an output that shows something now, adding the
    // mode when the output does not offer it.
    virtual ModeChange setOutputSize(const std::string& output, Size size) = 0;
    // Moves an output that shows something so that its top-left corner is at
    // `at`, given in the coordinates of the layout as it is (x, y may be
    // negative: the whole layout is then shifted so that every output keeps
    // its place relative to the others). True when the server took it.
    virtual bool placeOutput(const std::string& output, Point at) = 0;
};

// What a window of our own looks like when it is opened.
struct WindowRequest {
    std::string windowClass;
    std::string title;
    Rect frame;
};

// One connection to the window system. Used by one thread at a time.
class IWindowSystem {
public:
    virtual ~IWindowSystem() = default;
    // The window system went away; every call fails from then on.
    virtual bool lost() const = 0;

    // The top-most top-level window whose class and title are exactly these; 0 when none.
    virtual WindowId findWindow(std::string_view windowClass, std::string_view title) = 0;
    // The window's outer rectangle (with the frame a window manager added) on the screen.
    virtual std::optional<Rect> frameRect(WindowId window) = 0;

    virtual std::optional<Point> pointer() = 0;
    virtual bool warpPointer(Point at) = 0;
    // Left button up, down, up where the pointer stands, as one synthetic sequence.
    virtual bool clickAtPointer() = 0;

    // The window the user works in now; 0 when the window system does not say.
    virtual WindowId activeWindow() = 0;
    virtual std::string windowClass(WindowId window) = 0;
    // Whether the window has a translucency of its own already.
    virtual bool hasOpacity(WindowId window) = 0;
    virtual bool isShown(WindowId window) = 0;
    // Opacity as a fraction of 0xFFFFFFFF.
    virtual bool setOpacity(WindowId window, uint32_t opacity) = 0;

    // Opens and shows a window; 0 when it cannot be created.
    virtual WindowId createWindow(const WindowRequest& request) = 0;
    // Serves the window's events until it is destroyed (closing it from the
    // window manager destroys it) or the connection is lost.
    virtual void runUntilDestroyed(WindowId window) = 0;
};

// The NVIDIA driver's settings on the display server.
class INvControl {
public:
    virtual ~INvControl() = default;
    // The driver interface's version, "major.minor".
    virtual std::string version() = 0;
    // Sync to vertical blank for new applications as the driver gives it
    // (NV-CONTROL: 1 on, 0 off; NvAPI: its vertical-sync mode); none when it
    // cannot be read.
    virtual std::optional<int> syncToVBlank() = 0;
    virtual bool setSyncToVBlank(bool on) = 0;
    // The value setSyncToVBlank(on) gives the setting, as syncToVBlank reads it.
    virtual int syncToVBlankValue(bool on) const { return on ? 1 : 0; }
    // PowerMizer "prefer maximum performance" on every GPU.
    virtual bool preferMaximumPerformance() = 0;
};

// The platform's display server (the default one: $DISPLAY on X11). Null when
// there is none to talk to, with the reason in `why`.
std::unique_ptr<IScreenLayout> openScreenLayout(std::string& why);
std::unique_ptr<IWindowSystem> openWindowSystem(std::string& why);
// Null when the server has no NVIDIA driver interface; nothing is said then.
std::unique_ptr<INvControl> openNvControl();

// Whether the first graphics adapter whose description is exactly this one
// (case-sensitive) drives at least one output: the DRM cards on Linux, DXGI's
// adapters on Windows. False for null and when the adapters cannot be read.
bool adapterDescriptionHasOutput(const char* description);

}  // namespace kelo::display
