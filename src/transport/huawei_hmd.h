#pragma once
// The headset maker's library (libHmd.so, Hmd.dll: platform/headset_library.h),
// loaded at run time for its raw inertial readings.
#include <memory>
#include <string>

#include "platform/dynamic_library.h"

namespace kelo {

// What getRawPose returns by value: 0..2 accelerometer, 3..5 gyroscope,
// 6..8 the third sensor vector, 9 and 10 not used.
struct RawPose {
    float values[11];
};
static_assert(sizeof(RawPose) == 44, "RawPose is 11 floats");
using GetRawPoseFunction = RawPose (*)();

constexpr const char* kGetRawPoseName = "getRawPose";
constexpr const char* kGetHWVRPoseName = "getHWVRPose";  // looked up, never called

// Where the loader looks.
struct HmdSearch {
    std::string executableDirectory;  // the running program's folder
    std::string configuredPath;       // "sHmdLibraryPath"; empty when not set
};
// The process's own search: its executable's folder and the setting.
HmdSearch processHmdSearch();

// The library to load: the configured path, the driver package's path below
// the executable's folder, the same below its parent — the first that is a
// regular file — else the library's file name in the executable's folder,
// whether it exists or not (empty without an executable folder).
std::string chooseHmdLibraryPath(const HmdSearch& search);

class HuaWeiHmd {
public:
    // Chooses, loads and looks up as chooseHmdLibraryPath says, printing the
    // chosen path, and a line when it cannot be loaded or when both entry
    // points are there, to standard output. Never fails: what is missing is
    // simply absent from the object.
    static std::shared_ptr<HuaWeiHmd> load(const HmdSearch& search);

    bool hasModule() const { return m_Module != nullptr; }
    bool hasRawPose() const { return m_getRawPose != nullptr; }
    bool hasHWVRPose() const { return m_getHWVRPose != nullptr; }
    // The library's reading; all zeros when it has no getRawPose.
    RawPose getRawPose() const;

private:
    std::unique_ptr<platform::DynamicLibrary> m_Module;
    GetRawPoseFunction m_getRawPose = nullptr;
    void* m_getHWVRPose = nullptr;
};

}  // namespace kelo
