/*
 * Fixed names for the headset's DLL and its driver's relative folder.
 */
#include "platform/headset_library.h"

namespace kelo::platform {

const char* headsetLibraryFileName() { return "Hmd.dll"; }
const char* headsetDriverFolder() { return "KeloAllDrivers\\huaweivx1pro\\bin\\win64"; }

}  // namespace kelo::platform
