#pragma once
// The one device context of the process: owns the transports, the decoder,
// the publisher, the recording and replay files and the work thread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "wire/command_frames.h"
#include "core/kelo_operation.h"
#include "core/raw_data_file.h"
#include "decode/decoder_owner.h"
#include "decode/frame_decoder.h"
#include "kelo/kelo_interfaces.h"
#include "platform/clock.h"
#include "publish/publisher.h"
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
    std::function<std::unique_ptr<IZmqContext>()> makeZmq;
    std::function<std::unique_ptr<IFrameDecoder>(IDecoderOwner&)> makeDecoder;
    std::function<std::shared_ptr<MemoryShared>()> makeCommandGate;
};
ContextParts defaultContextParts();

class KELO_WinForm final : public IKeloContext, public ILibUsbEvent, private IDecoderOwner {
public:
    // The process-wide context, created on first use and never destroyed.
    static KELO_WinForm* getInstance();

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
    void DisPatchData(const uint8_t* block, size_t length);
    void OnCmdReply(const uint8_t* frame);
    void SendDataToDev(uint8_t* frame);
    int SetDeviceTypeDetail(int role);
    int SetCommunicationType(int type);
    int8_t GetCurrentSendType();
    int GetConnectedProductsType();
    void OpenTouchPadData();

    // ---- plain state ----
    int GetDataMode() const { return m_DataMode.load(); }
    int GetKeloError() const { return m_ErrorCode.load(); }
    IFrameDecoder& decoder() { return *m_keloDeviceInfo; }
    bool isWorkLoopRunning() const;
    // Replay progress of the file mode (bytes read, file size).
    ReplayProgress replayProgress() const { return m_Replay.progress(); }

private:
    // IDecoderOwner
    IPublisher& publisher() override;
    void sendToDevice(uint8_t* frame) override;
    HeadImuRecord headImuRecord() override;

    void startWorkThreadOnce();
    void usbWorkThreadFun();
    void Update();
    void updatePass(int64_t& lastModeLogNs, int64_t& lastNetLogNs, bool& networkMark);
    void replayStep();
    void releaseProduct();
    void resetDecoderConfigs();
    std::shared_ptr<IKeloOperation> product() const;
    void ensureProduct(bool pro);
    void sendToPeer(const uint8_t* frame, size_t length);
    int waitForConfirmation(const CommandFrame& frame, int command);
    void printCloseStatistics();

    const platform::IClock& m_Clock;
    std::atomic<int> m_DataMode{eUSBData};
    std::unique_ptr<IUdpReceiver> m_Udp;
    std::unique_ptr<IFrameDecoder> m_keloDeviceInfo;
    std::unique_ptr<IZmqContext> m_ZmqContext;
    std::atomic<bool> m_HapticEnabled{true};

    uint8_t m_ReadBlock[kReadBlockSize] = {};
    uint8_t m_FrameBlock[kReadBlockSize] = {};

    std::mutex m_CmdReplyMutex;
    std::unordered_map<int, int64_t> m_CmdReplyTime;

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

    std::atomic<IKeloDeviceEvent*> m_DeviceEventListener{nullptr};
    uint8_t m_LastCmdReply[64] = {};
    std::atomic<int> m_ConnectedTypeDetail{0};

    RawDataRecorder m_Recorder;
    RawDataReplay m_Replay;

    int64_t m_QpcFrequency = platform::kPerformanceFrequency;
    std::atomic<int64_t> m_LastUsbDataTime{0};
    mutable std::mutex m_NetImuMutex;
    HeadImuRecord m_NetImuRecord{};

    std::atomic<int> m_ErrorCode{0};

    // Haptic path: the last device and intensity carry over to the next pulse.
    std::mutex m_HapticMutex;
    int m_LastHapticDevice = 0;
    int m_LastHapticIntensity = 0;
    std::atomic<int> m_HapticFrameCount{0};
};

}  // namespace kelo
