#pragma once
// The publisher the tracking state hands records to, fixed before the
// publishing side itself is built (the decoder comes first in the device
// context's construction). Until a publisher is attached, records go nowhere.
#include "publish/null_publisher.h"

namespace kelo {

class PublisherHandle final : public IPublisher {
public:
    // Once, before any frame is decoded.
    void attach(IPublisher& publisher) { m_Target = &publisher; }

    void SetWithWindowsKeloData(const KeloData& record, bool firstGenClass2) override {
        m_Target->SetWithWindowsKeloData(record, firstGenClass2);
    }
    void SetHangCeiling(bool on) override { m_Target->SetHangCeiling(on); }
    bool IsRunning() const override { return m_Target->IsRunning(); }
    void AddDoubleClickBits(int hand, uint32_t bits) override { m_Target->AddDoubleClickBits(hand, bits); }
    void SetRecenterFlag() override { m_Target->SetRecenterFlag(); }
    void SetHeadOffset(const KELOVR::KVector3& offset) override { m_Target->SetHeadOffset(offset); }
    bool SendDeviceMessage(const uint8_t* message) override { return m_Target->SendDeviceMessage(message); }
    bool TakeHeadingOffset(float& offset) override { return m_Target->TakeHeadingOffset(offset); }

private:
    NullPublisher m_None;
    IPublisher* m_Target = &m_None;
};

}  // namespace kelo
