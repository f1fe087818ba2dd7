#pragma once
// Where the headset maker's library is found on this system: its file name,
// and the folder its driver package installs it to below a program's folder.
namespace kelo::platform {

// "libHmd.so" on Linux ("Hmd.dll" on Windows).
const char* headsetLibraryFileName();
// The driver package's folder of the library, relative and without a
// leading or trailing separator.
const char* headsetDriverFolder();

}  // namespace kelo::platform
