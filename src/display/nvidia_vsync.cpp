/*
 * Logs the driver's current and requested vertical-sync values, then applies the sync change
 * followed by the performance preference.
 */
#include "display/nvidia_vsync.h"

#include "base/logging.h"

namespace kelo::display {
namespace {
// The read's status as the log line gives it: 0 read, -1 not.
constexpr int kReadOk = 0;
constexpr int kReadFailed = -1;
}  // namespace

bool SetNvidiaVSynvImp(INvControl* nv, bool enable) {
    if (!nv) return false;
    const std::string version = nv->version();
    const std::optional<int> current = nv->syncToVBlank();
    KLOG_INFO("NvAPI get result: {}", current ? kReadOk : kReadFailed);
    KLOG_INFO("nvapi VSYNCMODE_ID version: {}, value: {}, name: {}", version, current.value_or(0), kVSyncSettingName);
    KLOG_INFO("nvapi set VSYNCMODE_ID version: {}, value: {}, name: {}", version, nv->syncToVBlankValue(enable),
              kVSyncSettingName);
    // The order matters: NvApiControl saves its session in preferMaximumPerformance, so a refused
    // sync change returns before anything is saved.
    if (!nv->setSyncToVBlank(enable)) return false;
    return nv->preferMaximumPerformance();
}

}  // namespace kelo::display
