/*
 * Finds the headset library, loads it and passes on its raw readings. load takes its path from
 * chooseHmdLibraryPath and returns an object in each outcome; what was not found stays null in it,
 * and getRawPose checks for that before it calls into the library.
 */
#include "transport/huawei_hmd.h"


#include "base/console_output.h"
#include "base/kelo_config.h"
#include "base/logging.h"
#include "platform/headset_library.h"
#include "platform/paths.h"

namespace kelo {
namespace {
// The text goes in as an argument, so a '%' in a path is printed and not read as a conversion.
void print(const char* text) { consolePrintf("%s", text); }

// Below the executable's folder or its parent, where the headset driver
// package installs the library.
std::string driverPackagePath(const std::string& folder) {
    return platform::joinPath(platform::joinPath(folder, platform::headsetDriverFolder()),
                              platform::headsetLibraryFileName());
}
}  // namespace

HmdSearch processHmdSearch() {
    return HmdSearch{platform::GetProcessImageDirectory(),
                     KeloConfig::instance().readString(configkey::kHmdLibraryPath).value_or("")};
}

std::string chooseHmdLibraryPath(const HmdSearch& search) {
    const std::string& exe = search.executableDirectory;
    if (!search.configuredPath.empty()) {
        if (platform::isRegularFile(search.configuredPath)) return search.configuredPath;
        KLOG_WARN("{} \"{}\" is no file; the headset library is looked for in the usual places",
                  configkey::kHmdLibraryPath, search.configuredPath);
    }
    if (!exe.empty()) {
        const std::string parent = platform::parentFolder(exe);
        // The executable's own folder comes first and wins when both hold the library.
        for (const std::string& folder : {exe, parent}) {
            if (folder.empty()) continue;
            const std::string candidate = driverPackagePath(folder);
            if (platform::isRegularFile(candidate)) return candidate;
        }
        // Returned without a check, so that a failed load still has a full path to name in its
        // warning.
        return platform::joinPath(exe, platform::headsetLibraryFileName());
    }
    return {};
}

std::shared_ptr<HuaWeiHmd> HuaWeiHmd::load(const HmdSearch& search) {
    auto hmd = std::make_shared<HuaWeiHmd>();
    const std::string path = chooseHmdLibraryPath(search);
    print(path.c_str());
    std::string error;
    hmd->m_Module = platform::DynamicLibrary::open(path, error);
    if (!hmd->m_Module) {
        print("Can not loat Huawei Hmd.dll!\n");
        KLOG_WARN("headset library \"{}\" not loaded: {}", path, error);
        return hmd;
    }
    hmd->m_getRawPose = reinterpret_cast<GetRawPoseFunction>(hmd->m_Module->symbol(kGetRawPoseName));
    // The module stays held, but the second entry point is not looked up: hasHWVRPose is then
    // false even if the library has it.
    if (!hmd->m_getRawPose) return hmd;
    hmd->m_getHWVRPose = hmd->m_Module->symbol(kGetHWVRPoseName);
    if (hmd->m_getHWVRPose) print("\nHuaWei Hmd.dll Load success!\n");
    return hmd;
}

RawPose HuaWeiHmd::getRawPose() const {
    if (!m_getRawPose) return RawPose{};
    return m_getRawPose();
}

}  // namespace kelo
