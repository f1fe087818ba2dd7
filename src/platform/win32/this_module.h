#pragma once
// The module this code is linked into (kelodevice.dll, or the program that
// links the library statically): window classes are registered on it, so
// that two copies of the library in one process keep their classes apart.
#include <windows.h>

namespace kelo::platform {

HMODULE thisModule();

}  // namespace kelo::platform
