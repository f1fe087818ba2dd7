#pragma once
// The decoder's record sink and client input for the decode benchmarks: takes
// every record and asks nothing, so that only the decoder's own cost is timed.
#include "decode/client_input.h"
#include "decode/record_sink.h"

namespace kelo::bench {

class DiscardingRecordSink final : public IRecordSink, public IClientInput {
public:
    void SetWithWindowsKeloData(const KeloData& record, bool) override {
        const KeloData* taken = &record;
        asm volatile("" : : "r,m"(taken) : "memory");  // the record counts as read
    }
    void SetHangCeiling(bool) override {}
    bool IsRunning() const override { return true; }
    void AddDoubleClickBits(int, uint32_t) override {}
    void SetRecenterFlag() override {}
    void SetHeadOffset(const KELOVR::KVector3&) override {}
    bool SendDeviceMessage(const uint8_t*) override { return false; }
    bool TakeHeadingOffset(float&) override { return false; }
};

}  // namespace kelo::bench
