#pragma once
// What the device context hands its decoder besides the frames: the record
// sink and the client input, both the publisher's, and the headset's
// inertial sample, the current data link's. Forwarding only: whatever these
// calls do is done by the publisher and the links.
#include <memory>

#include "core/data_modes.h"
#include "core/raw_data_file.h"
#include "decode/client_input.h"
#include "decode/record_sink.h"
#include "fusion/head_imu_source.h"
#include "kelo/kelo_types.h"
#include "publish/publisher.h"

namespace kelo {

class PublisherRecordSink final : public IRecordSink, public IClientInput {
public:
    explicit PublisherRecordSink(IPublisher& publisher) : m_Publisher(publisher) {}

    void SetWithWindowsKeloData(const KeloData& record, bool firstGenClass2) override {
        m_Publisher.SetWithWindowsKeloData(record, firstGenClass2);
    }
    void SetHangCeiling(bool on) override { m_Publisher.SetHangCeiling(on); }
    bool IsRunning() const override { return m_Publisher.IsRunning(); }
    void AddDoubleClickBits(int hand, uint32_t bits) override { m_Publisher.AddDoubleClickBits(hand, bits); }
    void SetRecenterFlag() override { m_Publisher.SetRecenterFlag(); }
    void SetHeadOffset(const KELOVR::KVector3& offset) override { m_Publisher.SetHeadOffset(offset); }
    bool SendDeviceMessage(const uint8_t* message) override { return m_Publisher.SendDeviceMessage(message); }
    bool TakeHeadingOffset(float& offset) override { return m_Publisher.TakeHeadingOffset(offset); }

private:
    IPublisher& m_Publisher;
};

// The sample of whichever link is current when the Air head frame asks
// (docs/imu.md), handed to an open recording too: the recording keeps the
// samples its Air head frames were fused with beside the frames.
class CurrentLinkHeadImu final : public IHeadImuSource {
public:
    // The modes are made after the decoder, before any frame arrives.
    CurrentLinkHeadImu(const std::unique_ptr<DataModes>& modes, RawDataRecorder& recorder)
        : m_Modes(modes), m_Recorder(recorder) {}
    HeadImuRecord headImuRecord() override {
        IDataLink& link = m_Modes->current();
        const HeadImuRecord sample = link.inertialSample();
        // Replayed frames are not recorded, nor are their samples.
        if (link.mode() != eFileRawData) m_Recorder.writeInertialSample(sample);
        return sample;
    }

private:
    const std::unique_ptr<DataModes>& m_Modes;
    RawDataRecorder& m_Recorder;
};

}  // namespace kelo
