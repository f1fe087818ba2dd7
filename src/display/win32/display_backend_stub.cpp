// Placeholder until the Win32 and DXGI backend of this folder lands: every
// display helper reports that there is no display server to talk to.
#include "display/display_backend.h"

namespace kelo::display {
namespace {
constexpr const char* kNoBackend = "no display backend on this system";
}  // namespace

std::unique_ptr<IScreenLayout> openScreenLayout(std::string& why) {
    why = kNoBackend;
    return nullptr;
}

std::unique_ptr<IWindowSystem> openWindowSystem(std::string& why) {
    why = kNoBackend;
    return nullptr;
}

std::unique_ptr<INvControl> openNvControl() { return nullptr; }

}  // namespace kelo::display
