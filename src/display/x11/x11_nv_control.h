#pragma once
// The NVIDIA driver's settings through its X extension, NV-CONTROL
// (libXNVCtrl): sync to vertical blank per X screen, PowerMizer per GPU.
// The settings last while the X server runs; they are not written to the
// driver's configuration file.
#include <memory>

#include "display/display_backend.h"
#include "display/x11/x11_connection.h"

namespace kelo::display {

class X11NvControl final : public INvControl {
public:
    // Null when libXNVCtrl is missing or the server has no NV-CONTROL.
    static std::unique_ptr<X11NvControl> open(std::unique_ptr<XConnection> connection);

    std::string version() override;
    std::optional<int> syncToVBlank() override;
    bool setSyncToVBlank(bool on) override;
    bool preferMaximumPerformance() override;

private:
    explicit X11NvControl(std::unique_ptr<XConnection> connection);
    std::vector<int> nvidiaScreens();

    std::unique_ptr<XConnection> m_Connection;
    const XnvCtrlFunctions& m_Nv;
    Display* const m_Display;
};

}  // namespace kelo::display
