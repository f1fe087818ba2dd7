#pragma once
// Parts for driving a decoder without the device context: a recording
// publisher (also the decoder's record sink and client input), a listener
// that records every call, and a rig that owns a decoder with its tracking
// state, outlet, outbound frames, headset sample and a hand-set clock.
#include <array>
#include <initializer_list>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "base/client_events.h"
#include "decode/kelo_zeromq.h"
#include "decode/outbound_frames.h"
#include "decode/tracking_state.h"
#include "kelo/kelo_interfaces.h"
#include "publish/publisher.h"
#include "support/fake_clock.h"

namespace kelo::test {

using Bytes64 = std::array<uint8_t, 64>;

// A 0x69 frame from hand-written bytes: kind, version, device, then each
// patch's bytes at its offset. The CRC byte is left as patched (0 otherwise).
struct BytePatch {
    size_t offset;
    std::vector<uint8_t> bytes;
};
Bytes64 frame69(uint8_t version, uint8_t device, std::initializer_list<BytePatch> patches = {});

class FakePublisher : public IPublisher, public IRecordSink, public IClientInput {
public:
    void SetWithWindowsKeloData(const KeloData& record, bool firstGenClass2) override;
    void SetHangCeiling(bool on) override { hangCeiling = on; }
    bool IsRunning() const override { return running; }
    void AddDoubleClickBits(int hand, uint32_t bits) override { doubleClickBits[hand == 1 ? 0 : 1] |= bits; }
    void SetRecenterFlag() override { ++recenterFlags; }
    void SetHeadOffset(const KELOVR::KVector3& offset) override { headOffsets.push_back(offset); }
    bool SendDeviceMessage(const uint8_t* message) override;
    bool TakeHeadingOffset(float& offset) override;

    bool running = true;
    bool hasDeviceSocket = true;
    int publications = 0;
    KeloData lastRecord;
    bool lastFirstGenClass2 = false;
    bool hangCeiling = false;
    std::array<uint32_t, 2> doubleClickBits{};
    int recenterFlags = 0;
    std::vector<KELOVR::KVector3> headOffsets;
    std::vector<Bytes64> deviceMessages;
    // Handed to the decoder by the next TakeHeadingOffset.
    std::optional<float> pendingHeadingOffset;
};

// Implements both listener interfaces, as the library's own listener does.
class RecordingListener : public IKeloDeviceEvent, public IKeloKeyEvents {
public:
    struct ButtonCall {
        char kind;  // 'P' pressed, 'R' released, 'D' double
        int device;
        unsigned button;
        bool operator==(const ButtonCall&) const = default;
    };
    void OnKeloDriverStarted() override {}
    void OnKeloDriverFinished() override {}
    void OnNewData(KeloData* record) override {
        ++newData;
        lastData = *record;
    }
    void OnDeviceInfo(unsigned, bool) override {}
    void OnDevCmd(int, unsigned char*) override {}
    void OnCmdSetResult(int, bool, unsigned char*) override {}
    void OnCalibration() override { ++calibrations; }
    void OnButtonPressed(int d, unsigned b) override { buttons.push_back({'P', d, b}); }
    void OnButtonRelease(int d, unsigned b) override { buttons.push_back({'R', d, b}); }
    void OnButtonDoubleClicked(int d, unsigned b) override { buttons.push_back({'D', d, b}); }
    void OnClientCommand(const char* text) override { commands.emplace_back(text); }

    int newData = 0;
    KeloData lastData;
    int calibrations = 0;
    std::vector<ButtonCall> buttons;
    std::vector<std::string> commands;
};

// A decoder over its own tracking state, as the device context builds one.
struct DecoderRig {
    explicit DecoderRig(std::shared_ptr<IHeadFusion> fusion = nullptr) { make(std::move(fusion)); }
    // A fresh decoder, with the given fusion (null: the default one) and
    // headset source (null: the rig's own, which gives imu).
    void make(std::shared_ptr<IHeadFusion> fusion, IHeadImuSource* headImu = nullptr) {
        DecoderDependencies deps;
        deps.headFusion = std::move(fusion);
        decoder.reset();
        state = std::make_unique<TrackingState>(clock, events, publisher);
        decoder = std::make_unique<KELO_ZeroMQ>(links(headImu ? *headImu : imuSource), std::move(deps));
    }
    // What the rig's decoder is built from.
    DecoderLinks links(IHeadImuSource& headImu) { return {clock, *state, events, publisher, publisher, headImu, outbound}; }
    // A 0x69 frame with the inertial sample of imu.
    void feed(Bytes64 frame) {
        imuSource.set(imu);
        decoder->DevodeData69(frame.data());
    }
    // The command frames the decoder raised, oldest first; taking them clears them.
    std::vector<Bytes64> takeSentFrames();

    FakeClock clock;
    ClientEvents events;
    FakePublisher publisher;
    OutboundFrames outbound;
    HeadImuRecord imu = initialNetworkImuRecord();
    FixedHeadImu imuSource{imu};
    std::unique_ptr<TrackingState> state;
    std::unique_ptr<KELO_ZeroMQ> decoder;
};

}  // namespace kelo::test
