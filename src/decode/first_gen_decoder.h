#pragma once
// The first-generation frame kinds (hand frames 0x10/0x11, split halves
// 0xA5/0xA6) and the 0x55 bridge record are decoded behind this interface.
// The decoder hands each such frame over together with the parts of itself
// those paths write: the working record, the origin fix and the two
// publication tails.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "kelo/kelo_data.h"
#include "platform/clock.h"

namespace kelo {

class ButtonEventDetector;

class IFirstGenHost {
public:
    virtual ~IFirstGenHost() = default;
    virtual KeloData& workingRecord() = 0;
    virtual const KeloData& publishedRecord() const = 0;
    // Applies the device/user origin rule to the working head origin.
    virtual void FixHeadOriginPosition() = 0;
    // Publication tail of the first-generation frames (runs the button detector).
    virtual void PublishVx1() = 0;
    // Publication tail of 0x69 frames and bridge records.
    virtual void AffterDecodeData69() = 0;
    virtual bool cellingMode() const = 0;
    // Split-frame layout class: 0 undetected, 1 or 2.
    virtual int protocolClass() const = 0;
    virtual void setProtocolClass(int cls) = 0;
    virtual const platform::IClock& clock() const = 0;
    // Taken by the split-frame path for its whole duration.
    virtual std::recursive_mutex& decoderMutex() = 0;
    virtual ButtonEventDetector& buttonDetector() = 0;
    // Adds one statistics sample to the run statistics (bLogPackLost).
    virtual void accumulateStatistics(const StatisticsSample& sample) = 0;
};

class IFirstGenDecoder {
public:
    virtual ~IFirstGenDecoder() = default;
    virtual void DecodeHandFrame(IFirstGenHost& host, uint8_t* frame) = 0;
    virtual void DecodeSplitFrame(IFirstGenHost& host, uint8_t* frame) = 0;
    virtual void DevodeData55(IFirstGenHost& host, const uint8_t* record, size_t length) = 0;
    // Realigns the controller filters after a recenter double press of hand
    // 1 (left) or 2 (right); run by PublishVx1.
    virtual void RunRecenterStep(IFirstGenHost& host, int hand) = 0;
};

// This build decodes no first-generation frames: they are dropped with a
// warning at most once a minute.
class DroppingFirstGenDecoder final : public IFirstGenDecoder {
public:
    explicit DroppingFirstGenDecoder(const platform::IClock& clock) : m_Clock(clock) {}
    void DecodeHandFrame(IFirstGenHost& host, uint8_t* frame) override;
    void DecodeSplitFrame(IFirstGenHost& host, uint8_t* frame) override;
    void DevodeData55(IFirstGenHost& host, const uint8_t* record, size_t length) override;
    void RunRecenterStep(IFirstGenHost&, int) override {}

private:
    void drop();
    const platform::IClock& m_Clock;
    bool m_bWarned = false;
    int64_t m_LastWarnMs = 0;
};

}  // namespace kelo
