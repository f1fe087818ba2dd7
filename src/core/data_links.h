#pragma once
// The three links of the data modes.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/data_link.h"
#include "core/idle_wait.h"
#include "core/raw_data_file.h"
#include "platform/clock.h"
#include "transport/headset_imu_bridge.h"
#include "transport/headset_imu_sample.h"
#include "transport/lib_usb_dev.h"
#include "transport/udp_receiver.h"

namespace kelo {

class TrackingState;

// USB: the receiver's read threads push frames themselves; the work thread
// only idles, in one wait until it has work of its own. The inertial sample comes from the headset's own library and
// orientation region.
class UsbLink final : public IDataLink {
public:
    UsbLink(const platform::IClock& clock, ILibUsbDev& usb) : m_Idle(clock), m_Usb(usb) {}
    int mode() const override;
    const char* hapticSentText() const override { return "haptic_ : Write_Haptic_data usb"; }
    bool takesCommands() const override { return true; }
    bool sendsWholeReports() const override { return true; }
    uint8_t settingTarget() const override;
    bool send(const uint8_t* frame, size_t length) override;
    int connectedType() const override;
    int connectedProductsType() const override;
    void poll(IFrameSink& sink, int64_t idleMs, int64_t passNs) override;
    void wake() override { m_Idle.wake(); }
    HeadImuRecord inertialSample() override { return m_HeadsetImu.sample(); }
    // "sHmdLibraryPath" was set.
    void hmdLibraryPathChanged() { m_HeadsetImu.searchChanged(); }
    // A receiver was attached: what it is decides the target of setting frames.
    void rememberConnection() { m_ConnectedTypeDetail = connectedType(); }

private:
    IdleWait m_Idle;
    ILibUsbDev& m_Usb;
    std::atomic<int> m_ConnectedTypeDetail{0};
    HeadsetImuBridge m_HeadsetImu;
};

// Network: datagrams from the bridge, read by the work thread; commands go
// back to the peer that sent the last one. The inertial sample is the record
// of the last kind-10 datagram.
class NetworkLink final : public IDataLink {
public:
    NetworkLink(const platform::IClock& clock, IUdpReceiver& udp, const TrackingState& state)
        : m_Clock(clock), m_Udp(udp), m_State(state) {}
    int mode() const override;
    const char* hapticSentText() const override { return "haptic_ : Write_Haptic_data udp"; }
    bool takesCommands() const override { return true; }
    bool sendsWholeReports() const override { return false; }
    uint8_t settingTarget() const override;
    bool send(const uint8_t* frame, size_t length) override;
    int connectedType() const override;
    int connectedProductsType() const override { return -1; }
    void poll(IFrameSink& sink, int64_t idleMs, int64_t passNs) override;
    // The tracking frames (and inertial records) that waited are old news;
    // replies and notices go out with the next poll (docs/udp.md).
    void discardStale() override;
    HeadImuRecord inertialSample() override;

private:
    const platform::IClock& m_Clock;
    IUdpReceiver& m_Udp;
    const TrackingState& m_State;
    // What the receiver handed over of the last datagram (its frame or bridge
    // record); work thread.
    uint8_t m_DatagramBlock[kReadBlockSize] = {};
    // What waited while the context was closed and is still news; work thread.
    std::vector<std::vector<uint8_t>> m_Waited;
    // Guards the record and its hold: written by the work thread, read by
    // whoever asks for the sample.
    std::mutex m_ImuMutex;
    NetworkImuRecord m_NetImuRecord = NetworkImuRecord::initial();
    ImuSampleHold m_ImuHold{"the network", networkImuSample(NetworkImuRecord::initial()),
                            [this] { return m_Clock.steadyMs(); }};
};

// File: the recording being replayed is the frame source. A recording holds
// frames only: the inertial sample is the one recorded beside the record
// (the headset samples of the recording), else that of a headset at rest.
class FileLink final : public IDataLink {
public:
    explicit FileLink(const platform::IClock& clock) : m_Clock(clock), m_Replay(clock) {}
    int mode() const override;
    const char* hapticSentText() const override { return ""; }
    bool takesCommands() const override { return false; }
    bool sendsWholeReports() const override { return false; }
    uint8_t settingTarget() const override { return 0; }
    bool send(const uint8_t*, size_t) override { return false; }
    int connectedType() const override;
    int connectedProductsType() const override { return -1; }
    void poll(IFrameSink& sink, int64_t idleMs, int64_t passNs) override;
    HeadImuRecord inertialSample() override;

    bool open(const std::string& path) { return m_Replay.open(path); }
    ReplayProgress progress() const { return m_Replay.progress(); }

private:
    const platform::IClock& m_Clock;
    RawDataReplay m_Replay;
    // The frame of the replay record just read; work thread.
    uint8_t m_ReplayBlock[kReplayBlockSize] = {};
    // A recorded sample is a file's bytes: it passes the hold as every other
    // source's does. Guarded: whoever asks for the sample admits it.
    std::mutex m_ImuMutex;
    ImuSampleHold m_ImuHold{"the recording", restingImuSample(), [this] { return m_Clock.steadyMs(); }};
};

}  // namespace kelo
