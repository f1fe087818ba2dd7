#pragma once
// Vertical sync forced on or off for every application, with the driver's
// PowerMizer set to "prefer maximum performance", through the NVIDIA driver's
// settings interface.
#include "display/display_backend.h"

namespace kelo::display {

// The name the log lines give the vertical-sync setting.
inline constexpr const char* kVSyncSettingName = "NV_CTRL_SYNC_TO_VBLANK";

// False, and nothing logged, without the driver interface (nv null); false
// when a change is refused. A failing read of the current value is only logged.
bool SetNvidiaVSynvImp(INvControl* nv, bool enable);

}  // namespace kelo::display
