#pragma once
// The one device context of the process: owns the transports, the decoder,
// the publisher, the recording and replay files and the work thread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/client_events.h"
#include "base/log_limiter.h"
#include "core/data_links.h"
#include "core/decoder_wiring.h"
#include "core/detached_threads.h"
#include "core/kelo_operation.h"
#include "core/version_query_state.h"
#include "core/raw_data_file.h"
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
#include "wire/command_frames.h"
#include "wire/xxtea.h"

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

class KELO_WinForm final : public IKeloContext, public ILibUsbEvent, private IFrameSink {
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

    // ---- frame routing and commands ----
    // Routes one received block; length is what the transport handed over.
    void DisPatchData(const uint8_t* block, size_t length) override;
    void OnCmdReply(const uint8_t* frame);
    void SendDataToDev(uint8_t* frame);
    int SetDeviceTypeDetail(int role);
    int SetCommunicationType(int type);
    int8_t GetCurrentSendType();
    int GetConnectedProductsType();
    void OpenTouchPadData();

    // ---- firmware-version query ----
    // Sends the next query of the running query process, on a thread of its own.
    void queryDeviceInfo();
    // Query threads still running (they end within a gate pass and a send).
    int runningVersionQueries() const { return m_QueryThreads.running(); }

    // ---- plain state ----
    // The data check, with the frame key read again when it is turned on.
    void EnableDataCheck(bool on);
    // A setting was written through the configuration exports: it takes
    // effect at once.
    void SettingChanged(const std::string& key);
    int GetDataMode() const { return link().mode(); }
    int GetKeloError() const { return m_ErrorCode.load(); }
    KeloLinkCounters GetLinkCounters() const;
    IFrameDecoder& decoder() { return *m_keloDeviceInfo; }
    TrackingState& trackingState() { return *m_State; }
    bool isWorkLoopRunning() const;
    // Replay progress of the file mode (bytes read, file size).
    ReplayProgress replayProgress() const { return m_FileLink->progress(); }
    // The headset's inertial sample of the current data mode, as the Air head
    // frame being dispatched gets it (docs/imu.md).
    void GetHuaWeiImuData(HeadImuRecord& out) const { out = link().inertialSample(); }

private:
    IDataLink& link() const { return *m_Link.load(std::memory_order_acquire); }
    void switchLink(IDataLink& next) { m_Link.store(&next, std::memory_order_release); }
    void startWorkThreadOnce();
    void usbWorkThreadFun();
    void Update();
    void updatePass(int64_t& lastModeLogNs, int64_t& lastNetLogNs);
    void releaseProduct();
    void resetDecoderConfigs();
    std::shared_ptr<IKeloOperation> product() const;
    void ensureProduct(bool pro);
    // Sends the setting frame of command and waits for its confirmation (the
    // two setters); call names the setter in the log.
    int sendAndConfirm(std::string_view call, int command);
    void runVersionQuery();
    void OnFirstGenVersionReply(const uint8_t* frame);
    void OnProVersionReply(const uint8_t* frame);
    void versionQueryWatchdog();
    void SendNeedUpdateMask(uint32_t mask);
    xxtea::Key frameKey() const;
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
    std::atomic<bool> m_HapticEnabled{true};

    uint8_t m_FrameBlock[kReadBlockSize] = {};
    // A stream of garbage prints a few lines a second and counts the rest.
    log::LogLimiter m_UnexpectedData{"Unexpect Data"};

    std::mutex m_CmdReplyMutex;
    std::unordered_map<int, int64_t> m_CmdReplyTime;
    // A callback that calls a setter on every frame warns a few times a second.
    log::LogLimiter m_WaitInCallback{"setter called from a callback"};

    // Firmware-version query: its process, its threads, the working copy of a
    // first-generation reply (dispatching thread) and the key to decipher it.
    VersionQueryState m_VersionQuery;
    DetachedThreads m_QueryThreads;
    uint8_t m_VersionReplyBuf[kFrameSize] = {};
    mutable std::mutex m_FrameKeyMutex;
    xxtea::Key m_FrameKey{};
    // A stream of replies that find no query process warns a few times a second.
    log::LogLimiter m_QueryRefused{"m_GettingDevVersion"};

    std::shared_ptr<MemoryShared> m_SharedMemory;
    std::shared_ptr<ILibUsbDev> m_UsbDevice;
    mutable std::mutex m_ProductMutex;
    std::shared_ptr<IKeloOperation> m_LibUsbHardWare;

    // Recursive: client callbacks run inside a dispatch and may switch the
    // data mode, which resets the decoder under this lock.
    std::recursive_mutex m_DispatchMutex;

    // Guards starting and ending the work loop so that two never run at once.
    mutable std::mutex m_WorkMutex;
    std::atomic<bool> m_bThreadIsRunning{false};
    bool m_LoopAlive = false;
    std::condition_variable m_LoopEnded;

    uint8_t m_LastCmdReply[kFrameSize] = {};

    // The links of the three data modes, and the current one.
    std::unique_ptr<UsbLink> m_UsbLink;
    std::unique_ptr<NetworkLink> m_NetworkLink;
    std::unique_ptr<FileLink> m_FileLink;
    std::atomic<IDataLink*> m_Link{nullptr};
    CurrentLinkHeadImu m_HeadImu{m_Link};

    RawDataRecorder m_Recorder;
    // Made with the decoder: the tracking-analysis settings (trackConfig.json)
    // and the statistics file the first-generation frames write to.
    std::optional<KELOVR::TrackInfoAnalysis> m_TrackInfo;
    platform::File m_PackLostFile;

    int64_t m_QpcFrequency = platform::kPerformanceFrequency;
    std::atomic<int64_t> m_LastUsbDataTime{0};

    std::atomic<int> m_ErrorCode{0};

    // Haptic path: the last device and intensity carry over to the next pulse.
    std::mutex m_HapticMutex;
    int m_LastHapticDevice = 0;
    int m_LastHapticIntensity = 0;
    std::atomic<int> m_HapticFrameCount{0};
};

}  // namespace kelo
