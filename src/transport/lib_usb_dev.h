#pragma once
// The USB device manager as the device context uses it.
#include <cstdint>

#include "kelo/kelo_interfaces.h"

namespace kelo {

struct UsbIds {
    uint16_t vid = 0;
    uint16_t pid = 0;
};

class ILibUsbDev {
public:
    virtual ~ILibUsbDev() = default;
    virtual bool StartUsbWork(ILibUsbEvent* listener) = 0;
    virtual void EnableUsbWork() = 0;
    virtual void DisableUsbWork() = 0;
    virtual bool IsUsbConnected() = 0;
    // One output report: report id 0 then length (64) bytes. False when not sent.
    virtual bool WriteData(const uint8_t* data, int32_t length) = 0;
    virtual UsbIds GetUsbIds() = 0;
};

class IInterfaceListner {
public:
    virtual ~IInterfaceListner() = default;
    virtual void onInterfaceQuit(intptr_t key) = 0;
};

}  // namespace kelo
