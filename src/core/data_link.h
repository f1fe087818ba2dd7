#pragma once
// One link per data mode (USB, network, file). The device context holds all
// three for its whole life and points at the one of the current mode; what
// differs between the modes (where commands go, what is connected, how
// frames arrive) is asked of that link.
#include <cstddef>
#include <cstdint>

#include "fusion/fusion_types.h"

namespace kelo {

// Where the pulled sources (network, file) hand what they read.
class IFrameSink {
public:
    virtual ~IFrameSink() = default;
    virtual void DisPatchData(const uint8_t* block, size_t length) = 0;
    // The same for a block whose arrival the source has read the clock for:
    // steadyMs is the frame's time. This default reads it again.
    virtual void DisPatchDataAt(const uint8_t* block, size_t length, int64_t steadyMs) {
        static_cast<void>(steadyMs);
        DisPatchData(block, length);
    }
};

class IDataLink {
public:
    virtual ~IDataLink() = default;
    virtual int mode() const = 0;  // eUSBData, eNetWorkData, eFileRawData
    // The debugger text of a haptic frame sent over this link; the file link sends none.
    virtual const char* hapticSentText() const = 0;
    virtual bool takesCommands() const = 0;
    // A USB report is always a whole frame; the bridge takes a frame's data
    // part alone where a command has one.
    virtual bool sendsWholeReports() const = 0;
    // Target byte of a setting frame addressed to "the attached device".
    virtual uint8_t settingTarget() const = 0;
    // Sends length bytes of one command frame; the result is whether the link
    // took it (the network link takes every frame, a missing peer included).
    virtual bool send(const uint8_t* frame, size_t length) = 0;
    // DeviceTypeDetail of what is attached, and the product type (-1 unknown).
    virtual int connectedType() const = 0;
    virtual int connectedProductsType() const = 0;
    // One pass of the work thread in this mode: reads what the source has and
    // hands it to sink, or idles. A link with nothing to read idles up to
    // idleMs, until the loop's own next piece of work. passNs is the loop's
    // reading of the steady clock as the pass began: the time of what the
    // pass reads without waiting. Work thread only.
    virtual void poll(IFrameSink& sink, int64_t idleMs, int64_t passNs) = 0;
    // Ends an idle poll under way at once, or else the next one: the mode
    // is being left or the loop closed. Any thread.
    virtual void wake() {}
    // The context has just been opened again: what the source queued while
    // it was closed is read now, what is no longer news dropped, the rest
    // kept for the next poll. Work thread only, before the open returns.
    virtual void discardStale() {}
    // The headset's inertial sample for the Air head frame being dispatched
    // (docs/imu.md): finite, every value within kLargestImuValue.
    virtual HeadImuRecord inertialSample() = 0;
};

}  // namespace kelo
