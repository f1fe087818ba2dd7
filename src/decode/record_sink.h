#pragma once
// What the decoders hand on for the clients besides the tracking state's
// records: each published record and the ceiling flag, the double-press bits
// and the recenter flag of the button events, the head offset and the
// heading-offset message of the Air head path. Frame thread only, under the
// dispatch lock. The device context connects it to the publisher.
#include <cstdint>

#include "kelo/kelo_data.h"

namespace kelo {

class IRecordSink {
public:
    virtual ~IRecordSink() = default;
    // One record for the clients; firstGenClass2 is the first-generation
    // protocol class 2 flag.
    virtual void SetWithWindowsKeloData(const KeloData& record, bool firstGenClass2) = 0;
    virtual void SetHangCeiling(bool on) = 0;
    // The sink passes what it takes on to clients now (the publishing side runs).
    virtual bool IsRunning() const = 0;
    virtual void AddDoubleClickBits(int hand, uint32_t bits) = 0;
    virtual void SetRecenterFlag() = 0;
    virtual void SetHeadOffset(const KELOVR::KVector3& offset) = 0;
    // 64-byte message for the clients' device socket, without blocking; false
    // when it cannot go out.
    virtual bool SendDeviceMessage(const uint8_t* message) = 0;
};

}  // namespace kelo
