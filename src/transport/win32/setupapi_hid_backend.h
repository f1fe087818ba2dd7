#pragma once
// The Windows backend of the USB device manager: the HID class's device
// interfaces from SetupAPI, their ids from the HID class driver
// (HidD_GetAttributes), the interface number from the path's "mi_NN" tag,
// and overlapped reads and writes; its changes come from the system's monitor
// (hid_change_monitor.h). The system's backend on Windows.
#include <memory>

#include "transport/hid_backend.h"

namespace kelo {

std::shared_ptr<IHidBackend> makeSetupApiHidBackend();

}  // namespace kelo
