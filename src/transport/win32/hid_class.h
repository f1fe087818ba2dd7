#pragma once
// The HID class driver's user-mode calls (hid.dll). Their headers declare
// C functions without saying so to a C++ compiler.
#include <windows.h>

extern "C" {
#include <hidsdi.h>
}
