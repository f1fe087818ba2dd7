#pragma once
// The publisher the decoder hands records to, and the ZeroMQ context as the
// device context drives it. Both are implemented by the ZeroMQ context, which
// reports client command texts through the client-event outlet it is built with.
#include <cstdint>

#include "kelo/kelo_data.h"
#include "kelo/kelo_interfaces.h"

namespace kelo {

class IPublisher {
public:
    virtual ~IPublisher() = default;
    // Converts and publishes one record; firstGenClass2 is the first-generation
    // protocol class 2 flag. One thread at a time (the frame thread).
    virtual void SetWithWindowsKeloData(const KeloData& record, bool firstGenClass2) = 0;
    virtual void SetHangCeiling(bool on) = 0;
    // The publishing threads run.
    virtual bool IsRunning() const = 0;
    virtual void AddDoubleClickBits(int hand, uint32_t bits) = 0;
    virtual void SetRecenterFlag() = 0;
    virtual void SetHeadOffset(const KELOVR::KVector3& offset) = 0;
    // 64-byte device message on the DEALER socket, without blocking; false
    // when it cannot go out (no socket, or the publishing threads are stopped).
    virtual bool SendDeviceMessage(const uint8_t* message) = 0;
    // A heading offset a client sent since the last call: true and offset
    // set, for the decoder's next fusion step; false and offset untouched
    // otherwise.
    virtual bool TakeHeadingOffset(float& offset) = 0;
};

class IZmqContext {
public:
    virtual ~IZmqContext() = default;
    virtual bool IsInitialized() const = 0;
    // Binds the sockets on the configured ports; false on failure, after
    // which nothing is left open and the next call tries again.
    virtual bool Init() = 0;
    // Starts the socket threads; nothing when they run already.
    virtual void Start() = 0;
    // Clears the running flag and waits (bounded) for the socket threads to end.
    virtual void Stop() = 0;
    virtual IPublisher& publisher() = 0;
    // The firmware update mask to the DEALER peer (message 201), without
    // blocking; false when it cannot go out.
    virtual bool SendNeedUpdateMask(uint32_t mask) = 0;
};

}  // namespace kelo
