#include "display/win32/win32_screen_layout.h"

#include <windows.h>

#include <optional>

#include "base/logging.h"
#include "platform/win32/wide_path.h"

namespace kelo::display {
namespace {

// The record sizes the display calls are given (their cb and dmSize).
static_assert(sizeof(DISPLAY_DEVICEW) == 840);
static_assert(sizeof(DEVMODEW) == 220);

// Display device `index` of parent (null: the adapters' outputs; an output's
// name: the monitors on it).
std::optional<DISPLAY_DEVICEW> displayDevice(const wchar_t* parent, DWORD index) {
    DISPLAY_DEVICEW device{};
    device.cb = sizeof device;
    if (!::EnumDisplayDevicesW(parent, index, &device, EDD_GET_DEVICE_INTERFACE_NAME)) return std::nullopt;
    return device;
}

// Mode `index` of the device, or its current one (ENUM_CURRENT_SETTINGS).
std::optional<DEVMODEW> displayMode(const wchar_t* device, DWORD index) {
    DEVMODEW mode{};
    mode.dmSize = sizeof mode;
    if (!::EnumDisplaySettingsExW(device, index, &mode, 0)) return std::nullopt;
    return mode;
}

std::string text(const wchar_t* wide) { return platform::utf8Path(wide); }

const char* changeResultText(LONG result) {
    switch (result) {
    case DISP_CHANGE_SUCCESSFUL:
        return "done";
    case DISP_CHANGE_RESTART:
        return "only after a restart";
    case DISP_CHANGE_BADMODE:
        return "the mode is not supported";
    case DISP_CHANGE_NOTUPDATED:
        return "the registry could not be written";
    case DISP_CHANGE_BADFLAGS:
    case DISP_CHANGE_BADPARAM:
        return "a bad request";
    case DISP_CHANGE_BADDUALVIEW:
        return "the system is DualView capable";
    default:
        return "the driver failed";
    }
}

// Applies mode to the device for now (flags 0: not written to the registry).
LONG changeMode(const std::wstring& device, DEVMODEW& mode) {
    const LONG result = ::ChangeDisplaySettingsExW(device.c_str(), &mode, nullptr, 0, nullptr);
    if (result != DISP_CHANGE_SUCCESSFUL)
        KLOG_WARN("display: {} refused the change: {} ({})", text(device.c_str()), changeResultText(result), result);
    return result;
}

}  // namespace

std::unique_ptr<Win32ScreenLayout> Win32ScreenLayout::open(std::string& why) {
    if (!displayDevice(nullptr, 0)) {
        why = "the system lists no display device";
        return nullptr;
    }
    return std::unique_ptr<Win32ScreenLayout>(new Win32ScreenLayout());
}

std::vector<OutputInfo> Win32ScreenLayout::connectedOutputs() {
    std::vector<OutputInfo> outputs;
    for (DWORD index = 0; std::optional<DISPLAY_DEVICEW> adapter = displayDevice(nullptr, index); ++index) {
        // Only the first monitor of a display device names it.
        const std::optional<DISPLAY_DEVICEW> monitor = displayDevice(adapter->DeviceName, 0);
        if (!monitor) continue;
        OutputInfo output;
        output.name = text(adapter->DeviceName);
        output.monitorId = text(monitor->DeviceID);
        if (adapter->StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP) {
            const std::optional<DEVMODEW> current = displayMode(adapter->DeviceName, ENUM_CURRENT_SETTINGS);
            if (current && current->dmPelsWidth > 0 && current->dmPelsHeight > 0)
                output.current = Rect{int(current->dmPosition.x), int(current->dmPosition.y),
                                      int(current->dmPelsWidth), int(current->dmPelsHeight)};
        }
        for (DWORD m = 0; std::optional<DEVMODEW> mode = displayMode(adapter->DeviceName, m); ++m)
            output.modes.push_back({int(mode->dmPelsWidth), int(mode->dmPelsHeight)});
        outputs.push_back(std::move(output));
    }
    return outputs;
}

ModeChange Win32ScreenLayout::setOutputSize(const std::string& output, Size size) {
    const std::wstring device = platform::widePath(output);
    std::optional<DEVMODEW> mode = displayMode(device.c_str(), ENUM_CURRENT_SETTINGS);
    if (!mode) return eModeChangeFailed;
    mode->dmPelsWidth = DWORD(size.width);
    mode->dmPelsHeight = DWORD(size.height);
    // The size alone changes; depth, rate and place stay as they are.
    mode->dmFields = DM_PELSWIDTH | DM_PELSHEIGHT;
    const LONG result = changeMode(device, *mode);
    if (result == DISP_CHANGE_SUCCESSFUL) return eModeChanged;
    return result == DISP_CHANGE_BADMODE ? eModeUnavailable : eModeChangeFailed;
}

bool Win32ScreenLayout::placeOutput(const std::string& output, Point at) {
    const std::wstring device = platform::widePath(output);
    std::optional<DEVMODEW> mode = displayMode(device.c_str(), ENUM_CURRENT_SETTINGS);
    if (!mode) return false;
    // The other fields go back as they were read, dmFields with them.
    mode->dmPosition.x = at.x;
    mode->dmPosition.y = at.y;
    return changeMode(device, *mode) == DISP_CHANGE_SUCCESSFUL;
}

}  // namespace kelo::display
