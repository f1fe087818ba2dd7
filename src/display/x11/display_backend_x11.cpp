// The display backend of this platform: X11 (XRandR, Xlib with XTest,
// NV-CONTROL), with the libraries loaded at run time, and the graphics
// adapters from DRM.
#include "display/display_backend.h"
#include "display/drm_adapters.h"
#include "display/x11/x11_nv_control.h"
#include "display/x11/x11_screen_layout.h"
#include "display/x11/x11_window_system.h"

namespace kelo::display {

std::unique_ptr<IScreenLayout> openScreenLayout(std::string& why) {
    auto connection = XConnection::open(x11Api(), nullptr, why);
    return connection ? X11ScreenLayout::open(std::move(connection), why) : nullptr;
}

std::unique_ptr<IWindowSystem> openWindowSystem(std::string& why) {
    auto connection = XConnection::open(x11Api(), nullptr, why);
    return connection ? std::make_unique<X11WindowSystem>(std::move(connection)) : nullptr;
}

std::unique_ptr<INvControl> openNvControl() {
    std::string why;
    auto connection = XConnection::open(x11Api(), nullptr, why);
    return connection ? X11NvControl::open(std::move(connection)) : nullptr;
}

bool adapterDescriptionHasOutput(const char* description) {
    return adapterHasOutput(DrmAdapters().list(), description);
}

}  // namespace kelo::display
