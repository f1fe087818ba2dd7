#pragma once
// Fakes for driving a decoder without the device context: an owner with a
// recording publisher, a hand-set clock, a listener that records every call,
// and a capture of the library's log lines.
#include <array>
#include <initializer_list>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "decode/decoder_owner.h"
#include "kelo/kelo_interfaces.h"
#include "platform/clock.h"
#include "publish/publisher.h"

namespace kelo::test {

using Bytes64 = std::array<uint8_t, 64>;

// A 0x69 frame from hand-written bytes: kind, version, device, then each
// patch's bytes at its offset. The CRC byte is left as patched (0 otherwise).
struct BytePatch {
    size_t offset;
    std::vector<uint8_t> bytes;
};
Bytes64 frame69(uint8_t version, uint8_t device, std::initializer_list<BytePatch> patches = {});

class FakePublisher : public IPublisher {
public:
    void SetWithWindowsKeloData(const KeloData& record, bool firstGenClass2) override;
    void SetHangCeiling(bool on) override { hangCeiling = on; }
    bool IsRunning() const override { return running; }
    void AddDoubleClickBits(int hand, uint32_t bits) override { doubleClickBits[hand == 1 ? 0 : 1] |= bits; }
    void SetRecenterFlag() override { ++recenterFlags; }
    void SetHeadOffset(const KELOVR::KVector3& offset) override { headOffsets.push_back(offset); }
    bool SendDeviceMessage(const uint8_t* message) override;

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
};

class FakeDecoderOwner : public IDecoderOwner {
public:
    IPublisher& publisher() override { return fakePublisher; }
    void sendToDevice(uint8_t* frame) override;
    HeadImuRecord headImuRecord() override { return imu; }

    FakePublisher fakePublisher;
    std::vector<Bytes64> sentFrames;
    HeadImuRecord imu = initialNetworkImuRecord();
};

// Starts well away from 0 so that "0 = never" markers of the code under test
// are not mistaken for a recent time.
class ManualClock : public platform::IClock {
public:
    static constexpr int64_t kStartMs = 1000000;
    int64_t ticks() const override { return m_Ms.load() * platform::kTicksPerMs + kEpochTicks; }
    int64_t steadyNs() const override { return m_Ms.load() * 1000000; }
    int64_t steadyMs() const override { return m_Ms.load(); }
    void advanceMs(int64_t ms) { m_Ms += ms; }

private:
    static constexpr int64_t kEpochTicks = 17000000000000000;  // some day in 2023
    std::atomic<int64_t> m_Ms{kStartMs};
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

}  // namespace kelo::test
