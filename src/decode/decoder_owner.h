#pragma once
// What the decoder needs of its owner (the device context), kept narrow so a
// test can own a decoder without the singleton.
#include <cstdint>

#include "fusion/fusion_types.h"

namespace kelo {

class IPublisher;

class IDecoderOwner {
public:
    virtual ~IDecoderOwner() = default;
    // The publisher the decoder hands each record to; never null (a null
    // publisher exists when publishing is off).
    virtual IPublisher& publisher() = 0;
    // Sends a 64-byte command frame through the current transport.
    virtual void sendToDevice(uint8_t* frame) = 0;
    // The headset's current inertial sample (Air head path).
    virtual HeadImuRecord headImuRecord() = 0;
};

}  // namespace kelo
