#pragma once
// A publisher that takes every record and sends nothing: what records reach
// before the publishing side is attached.
#include "publish/publisher.h"

namespace kelo {

class NullPublisher : public IPublisher {
public:
    void SetWithWindowsKeloData(const KeloData&, bool) override {}
    void SetHangCeiling(bool) override {}
    bool IsRunning() const override { return false; }
    void AddDoubleClickBits(int, uint32_t) override {}
    void SetRecenterFlag() override {}
    void SetHeadOffset(const KELOVR::KVector3&) override {}
    bool SendDeviceMessage(const uint8_t*) override { return false; }
    bool TakeHeadingOffset(float&) override { return false; }
};

}  // namespace kelo
