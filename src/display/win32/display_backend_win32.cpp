// The display backend of this platform: the Win32 display-device and window
// calls, DXGI's adapters and NvAPI, the last two loaded at run time.
#include "display/display_backend.h"
#include "display/win32/dxgi_adapters.h"
#include "display/win32/nvapi_control.h"
#include "display/win32/win32_screen_layout.h"
#include "display/win32/win32_window_system.h"

namespace kelo::display {

std::unique_ptr<IScreenLayout> openScreenLayout(std::string& why) { return Win32ScreenLayout::open(why); }

std::unique_ptr<IWindowSystem> openWindowSystem(std::string& why) {
    (void)why;
    return std::make_unique<Win32WindowSystem>();
}

std::unique_ptr<INvControl> openNvControl() { return NvApiControl::open(); }

bool adapterDescriptionHasOutput(const char* description) { return dxgiAdapterHasOutput(description); }

}  // namespace kelo::display
