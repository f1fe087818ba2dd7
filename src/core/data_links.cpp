#include "core/data_links.h"

#include "decode/tracking_state.h"
#include "kelo/kelo_types.h"
#include "base/debugger_output.h"
#include "base/logging.h"
#include "wire/command_frames.h"
#include "wire/device_ids.h"

namespace kelo {
namespace {
constexpr int64_t kEmptyReadSleepMs = 10;
constexpr int64_t kNoPeerSleepMs = 1;
constexpr int64_t kReplayFailureSleepMs = 1000;
constexpr uint8_t kNetworkTarget = 2;
constexpr int kProductsTypeVx1Pro = 10;
constexpr int kProductsTypeVx1 = 0;
}  // namespace

// ---------------------------------------------------------------- USB

int UsbLink::mode() const { return eUSBData; }

uint8_t UsbLink::settingTarget() const { return usbTargetForConnection(m_ConnectedTypeDetail); }

bool UsbLink::send(const uint8_t* frame, size_t length) { return m_Usb.WriteData(frame, int32_t(length)); }

int UsbLink::connectedType() const {
    const UsbIds ids = m_Usb.GetUsbIds();
    if (ids.vid == wire::kSharedVendorId) {
        if (ids.pid == wire::kAirHeadPid) return eVx1HeadAir;
        if (ids.pid == wire::kHmdPid) return eHmd;
        return eUnknown;
    }
    switch (ids.pid) {
        case wire::kHeadReceiverPid:
        case wire::kAirHeadPid:
        case wire::kHmdPid: return eHmd;
        case wire::kBaseStationPid: return eBaseStation;
        case wire::kControllerPid: return eLeftController;
        default: return eUnknown;
    }
}

int UsbLink::connectedProductsType() const {
    switch (m_Usb.GetUsbIds().pid) {
        case wire::kBaseStationPid:
        case wire::kAirHeadPid:
        case wire::kControllerPid: return kProductsTypeVx1Pro;
        case wire::kHeadReceiverPid:
        case wire::kHmdPid: return kProductsTypeVx1;
        default: return -1;
    }
}

void UsbLink::poll(IFrameSink&, int64_t idleMs, int64_t) {
    // The frames come on the transport's threads: this pass has nothing to
    // do but wait, once, until the loop's next piece of work or a wake.
    m_Idle.sleepFor(idleMs);
}

// ---------------------------------------------------------------- network

int NetworkLink::mode() const { return eNetWorkData; }

uint8_t NetworkLink::settingTarget() const { return kNetworkTarget; }

bool NetworkLink::send(const uint8_t* frame, size_t length) {
    // Nothing goes to the bridge before it has sent a datagram.
    if (!m_Udp.HasPeer()) {
        m_Clock.sleepFor(kNoPeerSleepMs);
        return true;
    }
    m_Udp.SendToPeer(frame, length);
    return true;
}

int NetworkLink::connectedType() const {
    return m_State.GetHeadType() == eVx1AirHead ? eVx1HeadAir : eHmd;
}

void NetworkLink::poll(IFrameSink& sink, int64_t, int64_t) {
    if (!m_Waited.empty()) {
        for (const std::vector<uint8_t>& datagram : m_Waited) sink.DisPatchData(datagram.data(), datagram.size());
        m_Waited.clear();
    }
    // A port another process held when network mode began is tried again.
    m_Udp.EnsureBound();
    uint32_t kind = 0;
    const uint8_t* payload = nullptr;
    const int r = m_Udp.RecUdpData(m_DatagramBlock, kind, payload);
    // Kept before the frame that came with it is dispatched: that frame gets it.
    if (kind == kHeadsetDatagramKind && payload) {
        const NetworkImuRecord record = NetworkImuRecord::fromBytes(payload);
        std::lock_guard<std::mutex> lock(m_ImuMutex);
        m_NetImuRecord = record;
    }
    if (r < 0) {
        log::debugOutput("qv:eNetWorkData re<0");
    } else if (r == 0) {
        log::debugOutput("qv:eNetWorkData re==0");
        m_Clock.sleepFor(kEmptyReadSleepMs);
    } else {
        sink.DisPatchData(m_DatagramBlock, size_t(r));
    }
}

void NetworkLink::discardStale() {
    size_t dropped = 0;
    const size_t read = m_Udp.ReadQueued(m_DatagramBlock, [&](const uint8_t* block, int length, uint32_t, const uint8_t*) {
        if (wire::isTrackingFrame(block[0])) {
            ++dropped;
        } else {
            m_Waited.emplace_back(block, block + length);
        }
    });
    if (read > 0)
        KLOG_INFO("open: {} datagrams had waited, {} tracking frames among them dropped as out of date", read, dropped);
}

HeadImuRecord NetworkLink::inertialSample() {
    std::lock_guard<std::mutex> lock(m_ImuMutex);
    return m_ImuHold.admit(networkImuSample(m_NetImuRecord));
}

// ---------------------------------------------------------------- file

int FileLink::mode() const { return eFileRawData; }

int FileLink::connectedType() const { return eUnknown; }

HeadImuRecord FileLink::inertialSample() {
    const HeadImuRecord sample = m_Replay.recordedInertialSample().value_or(restingImuSample());
    std::lock_guard<std::mutex> lock(m_ImuMutex);
    return m_ImuHold.admit(sample);
}

void FileLink::poll(IFrameSink& sink, int64_t, int64_t passNs) {
    log::debugOutput("qv:eFileRawData");
    bool waited = false;
    const int r = m_Replay.step(m_ReplayBlock, waited);
    if (r > 0) {
        // A record without a delay arrives as the pass begins: one clock
        // reading a record at full speed. One that waited is timed afresh.
        if (waited) {
            sink.DisPatchData(m_ReplayBlock, size_t(r));
        } else {
            sink.DisPatchDataAt(m_ReplayBlock, size_t(r), m_Clock.steadyMsAt(passNs));
        }
        return;
    }
    // The replay has already closed a file that ended or broke; a file that
    // EnalebFileDataMode opens during the pause survives it.
    log::debugOutput("qv:eFileRawData re<0");
    m_Clock.sleepFor(kReplayFailureSleepMs);
}

}  // namespace kelo
