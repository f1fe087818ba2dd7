/*
 * Names the headset library's file and its driver folder on Linux.
 */
#include "platform/headset_library.h"

namespace kelo::platform {

const char* headsetLibraryFileName() { return "libHmd.so"; }
const char* headsetDriverFolder() { return "KeloAllDrivers/huaweivx1pro/bin/linux64"; }

}  // namespace kelo::platform
