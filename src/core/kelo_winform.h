#pragma once
// The one device context of the process. It owns the transports, the
// decoder, the publisher, the recording and replay files and the parts that
// do the work, each with one job: the frame router (dispatch lock, recording
// order, replies, outbound frames), the command channel (sends, settings and
// their confirmations, haptics), the version query, the data modes (the
// three links) and the work loop. It keeps the exported operations and the
// order of start and stop, and forwards the rest to its parts.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/client_events.h"
#include "base/log_limiter.h"
#include "core/command_channel.h"
#include "core/data_links.h"
#include "core/data_modes.h"
#include "core/decoder_wiring.h"
#include "core/detached_threads.h"
#include "core/frame_key_store.h"
#include "core/frame_router.h"
#include "core/kelo_operation.h"
#include "core/product_holder.h"
#include "core/raw_data_file.h"
#include "core/version_query.h"
#include "core/version_query_state.h"
#include "core/work_loop.h"
#include "decode/decoder_links.h"
#include "decode/frame_decoder.h"
#include "decode/outbound_frames.h"
#include "decode/track_info_analysis.h"
#include "decode/tracking_state.h"
#include "kelo/kelo_interfaces.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "publish/publisher.h"
#include "publish/publisher_handle.h"
#include "transport/lib_usb_dev.h"
#include "transport/udp_receiver.h"

namespace kelo {

class MemoryShared;

// What a context is built from, as factories so that each part is made at
// its step of the construction; production parts come from defaultContextParts().
struct ContextParts {
    const platform::IClock* clock = nullptr;
    std::function<std::shared_ptr<ILibUsbDev>()> makeUsb;
    std::function<std::unique_ptr<IUdpReceiver>()> makeUdp;
    std::function<std::unique_ptr<IZmqContext>(ClientEvents&)> makeZmq;
    std::function<std::unique_ptr<IFrameDecoder>(const DecoderLinks&)> makeDecoder;
    std::function<std::shared_ptr<MemoryShared>()> makeCommandGate;
};
ContextParts defaultContextParts();

class KELO_WinForm final : public IKeloContext, public ILibUsbEvent {
public:
    // The process-wide context, created on first use and never destroyed.
    static KELO_WinForm* getInstance();
    // The process-wide context when it has been created, else null.
    static KELO_WinForm* existingInstance();

    explicit KELO_WinForm(ContextParts parts);
    // Only contexts built for tests are ever destroyed: the loop is ended first.
    ~KELO_WinForm();
    KELO_WinForm(const KELO_WinForm&) = delete;
    KELO_WinForm& operator=(const KELO_WinForm&) = delete;

    // ---- IKeloContext ----
    void SetKeyEventListener(IKeloKeyEvents* listener) override;
    void SetDeviceEventListener(IKeloDeviceEvent* listener) override;
    void openKeloDevice() override;
    void openKeloDeviceNoZMQ() override;
    bool closeKeloDevice() override;
    void EnableUDPDateMode(const char* ip) override;
    void EnableUsbDataMode() override;
    void EnalebFileDataMode(const wchar_t* path) override;
    void StartRecRawData(const wchar_t* path) override;
    void StopRecRawData() override;
    void EnableZMQData() override;
    void DisableZMQData() override;
    void SetCellingMode(bool on) override;
    bool triggerHapticPulse(int device, int intensity) override;
    bool triggerHapticPulseM1(int device, float a, float b, float c) override;
    void SetEnableKeloDebug(bool on) override;
    void SetHmdTrackingCenter(KELOVR::KVector3 center) override;
    void setPermitHttp(bool on) override;
    int GetConnectedType() override;
    KeloData GetData() override;
    TouchPadAxis GetTouchPadAxis(int hand) override;
    int GetBatteryNumber(int device) override;
    void getDevVersion(int device, uint16_t* a, uint16_t* b, uint16_t* c) override;
    RunStatistics GetRunDbgData() override;
    void DevSendComand(unsigned char* frame) override;

    // ---- ILibUsbEvent ----
    void onUsbConnected(uint16_t vid, uint16_t pid) override;
    void onUsbDisConnecte() override;
    void onLibUsbNewData(const unsigned char* data) override;

    // ---- frame routing and commands (the frame router, the command channel) ----
    // Routes one received block; length is what the transport handed over.
    void DisPatchData(const uint8_t* block, size_t length) { m_Router->DisPatchData(block, length); }
    void OnCmdReply(const uint8_t* frame) { m_Router->OnCmdReply(frame); }
    void SendDataToDev(uint8_t* frame) { m_Commands->SendDataToDev(frame); }
    int SetDeviceTypeDetail(int role) { return int(m_Commands->SetDeviceTypeDetail(role)); }
    int SetCommunicationType(int type) { return int(m_Commands->SetCommunicationType(type)); }
    int8_t GetCurrentSendType() { return m_Commands->GetCurrentSendType(); }
    int GetConnectedProductsType() { return m_Commands->GetConnectedProductsType(); }
    void OpenTouchPadData() { m_Commands->OpenTouchPadData(); }

    // ---- firmware-version query ----
    // Sends the next query of the running query process, on a thread of its own.
    void queryDeviceInfo() { m_Versions->queryDeviceInfo(); }
    // Query threads still running (they end within a gate pass and a send).
    int runningVersionQueries() const { return m_Versions->runningVersionQueries(); }

    // ---- plain state ----
    // The data check, with the frame key read again when it is turned on.
    void EnableDataCheck(bool on);
    // A setting was written through the configuration exports: it takes
    // effect at once.
    void SettingChanged(const std::string& key);
    int GetDataMode() const { return m_Modes->mode(); }
    int GetKeloError() const { return m_ErrorCode.load(); }
    KeloLinkCounters GetLinkCounters() const;
    // All the UDP receiver counts, those the public record has no place for too.
    UdpLinkState udpLinkState() const { return m_Udp->linkState(); }
    IFrameDecoder& decoder() { return *m_keloDeviceInfo; }
    TrackingState& trackingState() { return *m_State; }
    bool isWorkLoopRunning() const { return m_WorkLoop->isWorkLoopRunning(); }
    // Replay progress of the file mode (bytes read, file size).
    ReplayProgress replayProgress() const { return m_Modes->file().progress(); }
    // The headset's inertial sample of the current data mode, as the Air head
    // frame being dispatched gets it (docs/imu.md).
    void GetHuaWeiImuData(HeadImuRecord& out) const { out = link().inertialSample(); }

private:
    IDataLink& link() const { return m_Modes->current(); }
    // Made once the transports, the decoder and the publisher exist.
    void makeParts();
    void resetDecoderConfigs();
    void printCloseStatistics();
    void openDecoderFiles();
    void reloadFrameKey();
    void applyUdpPeerSetting();

    static inline std::atomic<KELO_WinForm*> s_Created{nullptr};

    const platform::IClock& m_Clock;
    ClientEvents m_Events;
    PublisherHandle m_Publisher;
    PublisherRecordSink m_DecoderOutput{m_Publisher};
    OutboundFrames m_Outbound;
    std::unique_ptr<TrackingState> m_State;
    std::unique_ptr<IUdpReceiver> m_Udp;
    std::unique_ptr<IFrameDecoder> m_keloDeviceInfo;
    std::unique_ptr<IZmqContext> m_ZmqContext;
    FrameKeyStore m_FrameKey;

    std::shared_ptr<MemoryShared> m_SharedMemory;
    std::shared_ptr<ILibUsbDev> m_UsbDevice;
    ProductHolder m_Product;

    RawDataRecorder m_Recorder;
    // Made with the decoder: the tracking-analysis settings (trackConfig.json)
    // and the statistics file the first-generation frames write to.
    std::optional<KELOVR::TrackInfoAnalysis> m_TrackInfo;
    platform::File m_PackLostFile;

    int64_t m_QpcFrequency = platform::kPerformanceFrequency;
    int64_t m_LastUsbDataTime = 0;  // the USB entry's, under the dispatch lock

    std::atomic<int> m_ErrorCode{0};

    // The parts, in the order they are made; they go in the reverse order,
    // the work loop first, as its thread uses the others.
    std::unique_ptr<DataModes> m_Modes;
    // The Air head frame's inertial sample: the current link's.
    CurrentLinkHeadImu m_HeadImu{m_Modes, m_Recorder};
    std::unique_ptr<CommandChannel> m_Commands;
    std::unique_ptr<VersionQuery> m_Versions;
    std::unique_ptr<FrameRouter> m_Router;
    std::unique_ptr<WorkLoop> m_WorkLoop;
};

}  // namespace kelo
