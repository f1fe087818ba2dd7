/*
 * Reads and changes NVIDIA driver settings over an X connection it owns. Opening checks both the
 * library table and the server's extension, so the other methods call through the table without
 * checking again. The vertical blank setting goes to X screens, picked afresh by nvidiaScreens on
 * each call, the power setting to GPUs by index.
 */
#include "display/x11/x11_nv_control.h"

#include <NVCtrl/NVCtrl.h>

#include <fmt/format.h>

namespace kelo::display {

std::unique_ptr<X11NvControl> X11NvControl::open(std::unique_ptr<XConnection> connection) {
    const X11Api& api = connection->api();
    // Asked through Xlib first: libXNVCtrl itself prints to stderr when the
    // extension is missing.
    int opcode = 0, event = 0, error = 0;
    if (!api.nv.loaded || !api.x.XQueryExtension(connection->display(), "NV-CONTROL", &opcode, &event, &error))
        return nullptr;
    return std::unique_ptr<X11NvControl>(new X11NvControl(std::move(connection)));
}

// m_Nv and m_Display are read from m_Connection, so it must stay declared before them.
X11NvControl::X11NvControl(std::unique_ptr<XConnection> connection)
    : m_Connection(std::move(connection)), m_Nv(m_Connection->api().nv), m_Display(m_Connection->display()) {}

std::vector<int> X11NvControl::nvidiaScreens() {
    std::vector<int> screens;
    for (int s = 0, n = m_Connection->x().XScreenCount(m_Display); s < n; ++s)
        if (m_Nv.XNVCTRLIsNvScreen(m_Display, s)) screens.push_back(s);
    return screens;
}

std::string X11NvControl::version() {
    int major = 0, minor = 0;
    if (!m_Nv.XNVCTRLQueryVersion(m_Display, &major, &minor)) return "";
    return fmt::format("{}.{}", major, minor);
}

std::optional<int> X11NvControl::syncToVBlank() {
    std::vector<int> screens = nvidiaScreens();
    int value = 0;
    // Only the first NVIDIA screen is asked; the others may hold another value.
    if (screens.empty() || !m_Nv.XNVCTRLQueryAttribute(m_Display, screens.front(), 0, NV_CTRL_SYNC_TO_VBLANK, &value))
        return std::nullopt;
    return value;
}

bool X11NvControl::setSyncToVBlank(bool on) {
    std::vector<int> screens = nvidiaScreens();
    bool all = !screens.empty();
    // The call stands left of the &&, so a refusal on one screen does not keep the rest from being
    // set.
    for (int s : screens)
        all = m_Nv.XNVCTRLSetAttributeAndGetStatus(m_Display, s, 0, NV_CTRL_SYNC_TO_VBLANK, on ? 1 : 0) && all;
    return all;
}

bool X11NvControl::preferMaximumPerformance() {
    int gpus = 0;
    // No GPU counts as failure; the loop below would otherwise report success for having done
    // nothing.
    if (!m_Nv.XNVCTRLQueryTargetCount(m_Display, NV_CTRL_TARGET_TYPE_GPU, &gpus) || gpus <= 0) return false;
    bool all = true;
    for (int gpu = 0; gpu < gpus; ++gpu)
        all = m_Nv.XNVCTRLSetTargetAttributeAndGetStatus(m_Display, NV_CTRL_TARGET_TYPE_GPU, gpu, 0,
                                                         NV_CTRL_GPU_POWER_MIZER_MODE,
                                                         NV_CTRL_GPU_POWER_MIZER_MODE_PREFER_MAXIMUM_PERFORMANCE) &&
              all;
    return all;
}

}  // namespace kelo::display
