#pragma once
// The screen layout through the Win32 display-device calls: each display
// device (an adapter's output, "\\.\DISPLAY1") with the first monitor on it,
// its current mode (EnumDisplaySettingsExW) and its changes
// (ChangeDisplaySettingsExW, applied for now and not written to the registry).
#include <memory>
#include <string>

#include "display/display_backend.h"

namespace kelo::display {

class Win32ScreenLayout final : public IScreenLayout {
public:
    // Null, with why, when the system lists no display device at all.
    static std::unique_ptr<Win32ScreenLayout> open(std::string& why);

    // The display devices with a monitor, in the system's order; the
    // monitor's id is its device id, which holds the EDID's maker and
    // product ("MONITOR\HWV0003\…").
    std::vector<OutputInfo> connectedOutputs() override;
    // The system cannot be given a mode the driver does not offer: a size it
    // refuses as a bad mode is eModeUnavailable.
    ModeChange setOutputSize(const std::string& output, Size size) override;
    // Windows' desktop coordinates may be negative: the place is given as it is.
    bool placeOutput(const std::string& output, Point at) override;

private:
    Win32ScreenLayout() = default;
};

}  // namespace kelo::display
