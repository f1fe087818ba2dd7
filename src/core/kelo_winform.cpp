/*
 * Builds the parts that bring in frames over USB, UDP or from a file, decode them and report
 * events, and forwards the client's calls to them. Construction goes from the tracking state over
 * decoder, ZMQ and transports to the parts that hold references to these. Opening starts the USB
 * work before the work thread; closing stops the work loop first. Switching the data mode drops
 * the known product for USB and UDP, and decoder resets run between two frames.
 */
#include "core/kelo_winform.h"

#include <utility>

#include "base/process_lifetime.h"

#include <cstdlib>

#include "wire/battery.h"
#include "wire/device_names.h"
#include "base/console_output.h"
#include "base/kelo_config.h"
#include "base/logging.h"
#include "core/debug_log.h"
#include "decode/pack_loss_statistics.h"
#include "platform/crash_handler.h"
#include "base/debugger_output.h"
#include "platform/debug_output.h"
#include "platform/library_threads.h"
#include "platform/log_files.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "wire/frame_key.h"

namespace kelo {
namespace {
// asctime form, "Wed Jul  7 16:11:47 2021"
constexpr const char* kBuildTime = __TIMESTAMP__;

// The end of the process stops every thread wherever it is, a write to the
// recording included, which the kernel then cuts short at a page's end. A
// host that ends by exit or quick_exit while recording has its file closed
// first: the write under way finishes, and no later one starts.
void stopRecordingAtExit() {
    // Asks for the existing instance, because getInstance would build a whole context while the
    // process ends.
    if (KELO_WinForm* context = KELO_WinForm::existingInstance()) context->StopRecRawData();
}
}  // namespace

KELO_WinForm* KELO_WinForm::getInstance() {
    return &processLifetime<KELO_WinForm>([] {
        platform::endWithTheHostsThreads();
        log::installDeviceLogger(platform::logFileEventHandlers());
        log::logAt(spdlog::level::info, __FILE__, "KELO_WinForm::getInstance", __LINE__,
                   "KELO_DEVICE Start,build Time: {}, pid: {}", kBuildTime, platform::processId());
        auto* context = new KELO_WinForm(defaultContextParts());
        // Stored only after the constructor has returned, so existingInstance gives either null or
        // a finished context. The exit handler is registered after this and therefore finds it.
        s_Created.store(context, std::memory_order_release);
        platform::atProcessEnd(stopRecordingAtExit);
        return context;
    });
}

// The acquire pairs with the release in getInstance: a thread that sees the pointer also sees the
// object behind it fully built.
KELO_WinForm* KELO_WinForm::existingInstance() { return s_Created.load(std::memory_order_acquire); }

// Clock and command gate are optional: without a clock the system clock serves, without a gate
// maker m_SharedMemory stays as it was. The makers for decoder, ZMQ, UDP and USB are called
// unchecked and must be set.
KELO_WinForm::KELO_WinForm(ContextParts parts)
    : m_Clock(parts.clock ? *parts.clock : platform::SystemClock::instance()) {
    platform::installCrashHandler();
    log::setDebuggerWriter(&platform::debugOutput);
    if (parts.makeCommandGate) m_SharedMemory = parts.makeCommandGate();
    log::debugOutput("KeloDevice::KELO_WinForm Construct");

    KeloConfig& config = KeloConfig::instance();
    bool debugApp = config.readBool(configkey::kDebugApp);
    consolePrintf("Using App Debug:%d\n", debugApp ? 1 : 0);
    if (debugApp) {
        if (auto node = installDebugLog()) node->info("NodeDevice Log is On");
        log::nodeLog("KELO_WinForm() Started");
    }

    m_State = std::make_unique<TrackingState>(m_Clock, m_Events, m_DecoderOutput);
    // Has to come before makeDecoder: the decoder gets a pointer to the statistics file only if it
    // is open by then, otherwise null for good.
    openDecoderFiles();
    m_keloDeviceInfo = parts.makeDecoder(DecoderLinks{m_Clock, *m_State, m_Events, m_DecoderOutput, m_DecoderOutput,
                                                      m_HeadImu, m_Outbound, m_PackLostFile ? &m_PackLostFile : nullptr});
    // Needs the decoder, which takes the key, and comes before makeParts, which hands m_FrameKey
    // to the version query.
    reloadFrameKey();
    m_ZmqContext = parts.makeZmq(m_Events);
    m_Publisher.attach(m_ZmqContext->publisher());
    m_Udp = parts.makeUdp();
    // The context starts in USB mode: the port stays free for other processes
    // until network mode is entered.
    m_Udp->ReleasePort();

    // The config file's default for this switch is true; each construction saves it as false, and
    // setPermitHttp can turn it on again afterwards.
    config.setBool(configkey::kPermitHttp, false);
    m_UsbDevice = parts.makeUsb();
    makeParts();
    log::nodeLog("KELO_WinForm() Finished");
}

// Runs last in the constructor, as it dereferences the transports, the ZMQ context and the
// decoder. Each part takes references to parts made above it (modes, commands, versions, router,
// work loop), so a changed order would dereference an empty pointer.
void KELO_WinForm::makeParts() {
    m_Modes = std::make_unique<DataModes>(m_Clock, *m_UsbDevice, *m_Udp, *m_State);
    m_Commands = std::make_unique<CommandChannel>(m_Clock, *m_Modes);
    m_Versions = std::make_unique<VersionQuery>(VersionQueryLinks{
        m_Clock, m_Events, m_Product, *m_Commands, *m_State, *m_ZmqContext, m_FrameKey, m_SharedMemory});
    m_Router = std::make_unique<FrameRouter>(FrameRouterLinks{m_Clock, m_Events, *m_keloDeviceInfo, m_Product,
                                                              *m_Commands, *m_Versions, m_Outbound, m_Recorder,
                                                              *m_Modes, *m_State});
    m_WorkLoop = std::make_unique<WorkLoop>(m_Clock, *m_Modes, *m_Router);
}

KELO_WinForm::~KELO_WinForm() {
    // Closed while the command channel, tracking state and ZMQ context it was linked to still
    // exist.
    m_Versions->closeAndWait();
    // The transport's threads call into this object: they stop first.
    m_UsbDevice->DisableUsbWork();
    m_UsbDevice.reset();
    // The work loop is destroyed first of the members: it ends the loop and
    // waits for its thread.
}

// ---------------------------------------------------------------- listeners

void KELO_WinForm::SetKeyEventListener(IKeloKeyEvents* listener) { m_Events.setKeyListener(listener); }

void KELO_WinForm::SetDeviceEventListener(IKeloDeviceEvent* listener) { m_Events.setDeviceListener(listener); }

// ---------------------------------------------------------------- open / close

void KELO_WinForm::openKeloDevice() {
    KLOG_INFO("start OpenKeloDevice");
    m_UsbDevice->StartUsbWork(this);
    KLOG_INFO("Usb Init Over");
    // Init is skipped when the context is already initialized, so opening again goes straight to
    // Start. If Init fails, the error code is set and the call ends with USB work started but no
    // work thread.
    if (!m_ZmqContext->IsInitialized() && !m_ZmqContext->Init()) {
        m_ErrorCode.exchange(KVR_ERROR_UNKNOWN);
        return;
    }
    m_ZmqContext->Start();
    KLOG_INFO("Start ZMQ Over");
    log::nodeLog("openKeloDevice() Start2222");
    m_WorkLoop->startWorkThreadOnce();
    log::nodeLog("openKeloDevice() finish");
    KLOG_INFO("OpenKELODevice over");
}

// The same opening without the ZMQ steps, and so without a way to fail: m_ErrorCode is not
// touched.
void KELO_WinForm::openKeloDeviceNoZMQ() {
    KLOG_INFO("start OpenKeloDevice");
    log::nodeLog("openKeloDevice() start");
    m_UsbDevice->StartUsbWork(this);
    log::nodeLog("openKeloDevice() Start1111");
    KLOG_INFO("Usb Init Over");
    log::nodeLog("openKeloDevice() Start2222");
    m_WorkLoop->startWorkThreadOnce();
    log::nodeLog("openKeloDevice() finish");
    KLOG_INFO("OpenKELODevice over");
}

bool KELO_WinForm::closeKeloDevice() {
    KLOG_INFO("CloseKELODevice");
    log::nodeLog("closeKeloDevice() Call In");
    // The loop stops before the things it works with are shut down, and haptics are disabled while
    // the USB work is still on.
    m_WorkLoop->stop();
    m_Commands->disableHaptics();
    // In network and file mode the USB work was already disabled when that mode was entered.
    if (GetDataMode() == eUSBData) m_UsbDevice->DisableUsbWork();
    log::nodeLog("Call In ZMQContext()");
    m_ZmqContext->Stop();
    StopRecRawData();
    printCloseStatistics();
    return true;
}

// The decoder and m_FrameKey, which the version query reads, must hold the same key; setting just
// one would leave them apart.
void KELO_WinForm::reloadFrameKey() {
    const xxtea::Key key = loadFrameKey(KeloConfig::instance());
    m_keloDeviceInfo->SetFrameKey(key);
    m_FrameKey.set(key);
}

void KELO_WinForm::EnableDataCheck(bool on) {
    // A key set since the last time takes effect with the check.
    if (on) reloadFrameKey();
    m_keloDeviceInfo->EnableDataCheck(on);
}

// Only the "sUdpPeerAddress" bridge is heard and answered; unset: any sender.
void KELO_WinForm::applyUdpPeerSetting() {
    m_Udp->SetAllowedPeer(KeloConfig::instance().readString(configkey::kUdpPeerAddress).value_or(""));
}

// The frame key and the UDP peer are read from KeloConfig again, so the new value must be stored
// there before this call. Other keys change nothing here.
void KELO_WinForm::SettingChanged(const std::string& key) {
    if (key == configkey::kFrameKey) reloadFrameKey();
    if (key == configkey::kHmdLibraryPath) m_Modes->usb().hmdLibraryPathChanged();
    if (key == configkey::kUdpPeerAddress) applyUdpPeerSetting();
}

void KELO_WinForm::openDecoderFiles() {
    constexpr const char* kStatisticsFile = "KeloPackLost.txt";
    m_TrackInfo.emplace();
    const std::string folder = platform::EnsureAppDataFolder("KeloSDK", platform::AppData::State);
    if (folder.empty()) return;
    // Emptied for this run; a FIFO or device planted under the name is refused.
    platform::OpenedFile file =
        platform::File::openForWriting(platform::joinPath(folder, kStatisticsFile), platform::NewFileAccess::OwnerOnly);
    // A file that opens but cannot be emptied is not used either, so old statistics never mix with
    // this run's. m_PackLostFile then stays closed and the decoder works without it.
    if (file.ok() && file.file.truncate(0).ok()) {
        m_PackLostFile = std::move(file.file);
    } else {
        KLOG_WARN("{} could not be created in {}: {}", kStatisticsFile, folder, file.ok() ? "truncate failed" : file.reason());
    }
}

void KELO_WinForm::printCloseStatistics() {
    PacketCounts left = m_State->GetPacketCounts(1);
    PacketCounts right = m_State->GetPacketCounts(2);
    // The total is lost plus received: with 90 received and 10 lost, lossPercent gets 10 and 100,
    // and 100 is printed as the total.
    auto percent = [](const PacketCounts& c) { return lossPercent(c.lost, c.lost + c.received); };
    consolePrintf("Program Finished: \n");
    consolePrintf("LHandTotalPack: %d LHandLost: %d\tPercent: %g%%\n", int(left.received + left.lost), int(left.lost),
                  double(percent(left)));
    consolePrintf("RHandTotalPack: %d RHandLost:%d\tPercent: %g%%\n", int(right.received + right.lost),
                  int(right.lost), double(percent(right)));
}

// ---------------------------------------------------------------- data modes

void KELO_WinForm::EnableUDPDateMode(const char* ip) {
    if (!ip) return;
    // In network mode already, the call changes nothing, even if ip differs.
    if (GetDataMode() == eNetWorkData) {
        KLOG_INFO("Already is net mode");
        return;
    }
    resetDecoderConfigs();
    std::string peer = ip;
    KLOG_INFO("EnableUDPDateMode ip: {}", peer);
    // The new link may bring another product, so the router has to create its object anew from the
    // first frame that arrives.
    m_Product.releaseProduct();
    // Changed between frames, so that no frame is handled half with the old head type and half
    // with the unknown one.
    m_Router->betweenFrames([this] { m_State->SetHeadType(eUnKnownHeadType); });
    m_UsbDevice->DisableUsbWork();
    m_Udp->ResetPeer();
    // The text is only logged: the sender filter is the "sUdpPeerAddress" setting.
    applyUdpPeerSetting();
    // The other modes keep the port released; it is bound before network mode begins to use it.
    m_Udp->EnsureBound();
    m_Modes->useNetwork();
}

void KELO_WinForm::EnableUsbDataMode() {
    if (GetDataMode() == eUSBData) {
        KLOG_INFO("already is usb mode");
        return;
    }
    resetDecoderConfigs();
    m_UsbDevice->DisableUsbWork();
    KLOG_INFO("EnableUsbDataMode ");
    m_Product.releaseProduct();
    // The mode leaves the network before its port is released, and USB work is enabled last, so
    // that the first USB frames find USB mode already set.
    m_Modes->useUsb();
    m_Udp->ReleasePort();
    m_UsbDevice->EnableUsbWork();
}

void KELO_WinForm::EnalebFileDataMode(const wchar_t* path) {
    // A null path leaves the current mode alone. There is no check for file mode, so a second call
    // can pass another path.
    if (!path) return;
    KLOG_INFO("EnalebFileDataMode");
    m_UsbDevice->DisableUsbWork();
    m_Modes->useFile(platform::wideToUtf8(path));
    m_Udp->ReleasePort();
}

void KELO_WinForm::StartRecRawData(const wchar_t* path) {
    // Null is ignored and leaves a running recording as it is.
    if (!path) return;
    m_Recorder.open(platform::wideToUtf8(path));
}

void KELO_WinForm::StopRecRawData() { m_Recorder.stop(); }

// ---------------------------------------------------------------- simple operations

void KELO_WinForm::EnableZMQData() { log::debugOutput("KeloDevice::EnableZMQData Function Interface"); }
void KELO_WinForm::DisableZMQData() { log::debugOutput("KeloDevice::DisableZMQData Function Interface"); }
void KELO_WinForm::SetCellingMode(bool on) { m_State->SetCellingMode(on); }
void KELO_WinForm::SetEnableKeloDebug(bool on) { KeloConfig::instance().setBool(configkey::kDebugApp, on); }
void KELO_WinForm::setPermitHttp(bool on) { KeloConfig::instance().setBool(configkey::kPermitHttp, on); }
void KELO_WinForm::SetHmdTrackingCenter(KELOVR::KVector3 center) { m_State->SetHmdTrackingCenter(center); }
KeloData KELO_WinForm::GetData() { return m_State->GetPublishedData(); }
int KELO_WinForm::GetConnectedType() { return m_Commands->GetConnectedType(); }
void KELO_WinForm::DevSendComand(unsigned char* frame) { m_Commands->DevSendComand(frame); }
bool KELO_WinForm::triggerHapticPulse(int device, int intensity) {
    return m_Commands->triggerHapticPulse(device, intensity);
}
bool KELO_WinForm::triggerHapticPulseM1(int device, float a, float b, float c) {
    return m_Commands->triggerHapticPulseM1(device, a, b, c);
}
void KELO_WinForm::getDevVersion(int device, uint16_t* a, uint16_t* b, uint16_t* c) {
    m_Versions->getDevVersion(device, a, b, c);
}
RunStatistics KELO_WinForm::GetRunDbgData() { return m_State->GetRunStatistics(); }

KeloLinkCounters KELO_WinForm::GetLinkCounters() const {
    // Read once, so that the peer's address and port, the bound port and the drop count come from
    // the same reading. The CRC and replay numbers are read separately and may be a moment apart.
    const UdpLinkState udp = m_Udp->linkState();
    KeloLinkCounters counters;
    counters.crcDrops = m_State->crcDrops();
    counters.peerDrops = udp.foreignDatagrams;
    counters.udpPeerAddress = udp.peerAddress;
    counters.udpPeerPort = udp.peerPort;
    counters.udpBoundPort = udp.boundPort;
    const ReplayProgress replay = m_Modes->file().progress();
    counters.replayBytesRead = replay.bytesRead;
    counters.replayBytesTotal = replay.fileSize;
    return counters;
}

TouchPadAxis KELO_WinForm::GetTouchPadAxis(int hand) {
    if (hand != 1 && hand != 2) return TouchPadAxis{};
    return m_State->GetTouchPadAxis(hand);
}

int KELO_WinForm::GetBatteryNumber(int device) {
    uint32_t raw = 0;
    // 1 and 2 are the controllers, 3 is the base station; for other numbers raw stays 0 and is
    // converted like a reading of 0.
    if (device == 1 || device == 2) raw = m_State->GetWorkingBattery(device);
    else if (device == 3) raw = m_State->GetPublishedBaseBattery();
    return wire::batteryNumber(raw);
}

// A client-side reset waits for the frame in progress.
void KELO_WinForm::resetDecoderConfigs() {
    m_Router->betweenFrames([this] { m_keloDeviceInfo->ResetConfigs(); });
}

// ---------------------------------------------------------------- USB events

void KELO_WinForm::onUsbConnected(uint16_t vid, uint16_t pid) {
    KLOG_INFO("USB Device Connected vid: {}, pid: {}", vid, pid);
    // Noted before the event goes out, so that a listener reacting to driverStarted finds the
    // connection already remembered.
    m_Modes->usb().rememberConnection();
    m_Events.driverStarted();
}

void KELO_WinForm::onUsbDisConnecte() {
    KLOG_INFO("USB Device DisConnected");
    // Product and decoder data are dropped before driverFinished, so a listener called by it does
    // not meet the state of the unplugged device.
    m_Product.releaseProduct();
    m_Router->betweenFrames([this] { m_keloDeviceInfo->ResetData(); });
    m_Events.driverFinished();
}

// Called on the USB transport's threads. data must hold at least kFrameSize bytes, as its length
// is not passed along.
void KELO_WinForm::onLibUsbNewData(const unsigned char* data) {
    if (!data) return;
    const int64_t now = m_Clock.steadyNs();
    // The interval's reading is the frame's time too: one clock read per frame.
    m_Router->DisPatchDataAt(data, kFrameSize, m_Clock.steadyMsAt(now), [&] {
        // The exchange stores this frame's time and returns the previous one. At a frequency of
        // 1,000,000,000 a gap of 50,000,000 gives 50.0 ms and is printed; exactly 40.0 is not.
        const int64_t last = std::exchange(m_LastUsbDataTime, now);
        const double interval = double(now - last) * 1000.0 / double(m_QpcFrequency);
        if (interval > 40.0) consolePrintf("Time:%6.3lf\n", interval);
    });
    log::debugOutput("zed7:onLibUsbNewData DisPatchData");
}

}  // namespace kelo
