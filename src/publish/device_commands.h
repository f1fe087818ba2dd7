#pragma once
// What the request threads ask of the device context: the haptic pulses
// that become command frames (the context decides how they reach the kit).
// Called from the request and repeater threads, concurrently with frames.
namespace kelo {

class IDeviceCommands {
public:
    virtual ~IDeviceCommands() = default;
    // device 1 left, 2 right; an intensity of 0 sends nothing.
    virtual void triggerHapticPulse(int device, int intensity) = 0;
    virtual void triggerHapticPulseM1(int device, float a, float b, float c) = 0;
};

}  // namespace kelo
