// The work thread: network reads, file replay, idling in USB mode.
#include <cstring>
#include <exception>
#include <thread>

#include "wire/device_names.h"
#include "core/kelo_winform.h"
#include "base/logging.h"
#include "platform/crash_handler.h"
#include "platform/debug_output.h"

namespace kelo {
namespace {
constexpr int64_t kNsPerSecond = 1000000000;
constexpr int64_t kStartDelayMs = 500;
constexpr int64_t kEmptyReadSleepMs = 10;
constexpr int64_t kUsbIdleFirstMs = 200;
constexpr int64_t kUsbIdleSecondMs = 10;
constexpr int64_t kReplayFailureSleepMs = 1000;
// "abnormal exit" in the GBK code page, as the host's log readers expect it.
constexpr const char* kAbnormalExitGbk = "\xB2\xBB\xD5\xFD\xB3\xA3\xCD\xCB\xB3\xF6";
}  // namespace

void KELO_WinForm::startWorkThreadOnce() {
    std::lock_guard<std::mutex> lock(m_WorkMutex);
    if (m_bThreadIsRunning) return;
    m_bThreadIsRunning = true;
    // A loop that has not yet left after the last close simply carries on
    // (it checks the flag again under this lock before it leaves): two loops
    // must never share the read block, the receiver and the replay file.
    if (m_LoopAlive) return;
    try {
        std::thread([this] { usbWorkThreadFun(); }).detach();
    } catch (...) {
        m_bThreadIsRunning = false;
        throw;
    }
    m_LoopAlive = true;
}

bool KELO_WinForm::isWorkLoopRunning() const {
    std::lock_guard<std::mutex> lock(m_WorkMutex);
    return m_LoopAlive;
}

void KELO_WinForm::usbWorkThreadFun() {
    platform::ensureAltStackForThisThread();
    m_Clock.sleepFor(kStartDelayMs);
    for (;;) {
        bool failed = false;
        try {
            Update();
        } catch (const std::exception& e) {
            // The thread ends; the flag stays set, so no later open restarts it.
            KLOG_INFO("ERROR:Kelo_Device KELO_WinForm::usbWorkThreadFun(),m_bThreadIsRunning:{},e:{}",
                      m_bThreadIsRunning.load(), e.what());
            failed = true;
        }
        std::lock_guard<std::mutex> lock(m_WorkMutex);
        // Reopened between the loop's last check and here: keep going, the
        // open relied on this loop.
        if (!failed && m_bThreadIsRunning) continue;
        KLOG_INFO("Kelo_Device KELO_WinForm::usbWorkThreadFun():{},m_bThreadIsRunning:{}", kAbnormalExitGbk,
                  m_bThreadIsRunning.load());
        m_LoopAlive = false;
        m_LoopEnded.notify_all();
        return;
    }
}

void KELO_WinForm::Update() {
    int64_t lastModeLog = m_Clock.steadyNs();
    int64_t lastNetLog = lastModeLog;
    bool networkMark = false;
    for (;;) {
        {
            // The loop ends with the close that cleared the flag; a reopen that
            // came first keeps it going.
            std::lock_guard<std::mutex> lock(m_WorkMutex);
            if (!m_bThreadIsRunning) return;
        }
        updatePass(lastModeLog, lastNetLog, networkMark);
    }
}

void KELO_WinForm::updatePass(int64_t& lastModeLog, int64_t& lastNetLog, bool& networkMark) {
    int64_t now = m_Clock.steadyNs();
    if (now - lastModeLog > kNsPerSecond) {
        lastModeLog = now;
        log::logAt(spdlog::level::info, __FILE__, "KELO_WinForm::Update", __LINE__, "Update:m_DataMode:{}",
                   dataModeName(m_DataMode));
    }
    int mode = m_DataMode;
    if (mode == eNetWorkData) {
        if (now - lastNetLog > kNsPerSecond) {
            lastNetLog = now;
            log::logAt(spdlog::level::info, __FILE__, "KELO_WinForm::Update", __LINE__, "qv:eNetWorkData");
        }
        uint32_t kind = 0;
        const uint8_t* payload = nullptr;
        int r = m_Udp->RecUdpData(m_ReadBlock, kind, payload);
        if (kind == kHeadsetDatagramKind && payload) {
            std::lock_guard<std::mutex> lock(m_NetImuMutex);
            std::memcpy(m_NetImuRecord.values, payload, sizeof m_NetImuRecord.values);
        }
        if (r < 0) {
            platform::debugOutput("qv:eNetWorkData re<0");
        } else if (r == 0) {
            platform::debugOutput("qv:eNetWorkData re==0");
            m_Clock.sleepFor(kEmptyReadSleepMs);
        } else {
            DisPatchData(m_ReadBlock, size_t(r));
            networkMark = true;
        }
        return;
    }
    if (networkMark) {
        // Datagrams queued when the mode changed are drained, not dispatched.
        uint32_t kind = 0;
        const uint8_t* payload = nullptr;
        while (m_DataMode != eNetWorkData && m_Udp->RecUdpData(m_ReadBlock, kind, payload) > 0) {
            kind = 0;
            payload = nullptr;
        }
        networkMark = false;
    }
    if (mode == eFileRawData) {
        replayStep();
    } else if (mode == eUSBData) {
        m_Clock.sleepFor(kUsbIdleFirstMs);
        m_Clock.sleepFor(kUsbIdleSecondMs);
    }
}

void KELO_WinForm::replayStep() {
    platform::debugOutput("qv:eFileRawData");
    int r = m_Replay.step(m_ReadBlock);
    if (r > 0) {
        DisPatchData(m_ReadBlock, size_t(r));
        return;
    }
    // The replay has already closed a file that ended or broke; a file that
    // EnalebFileDataMode opens during the pause survives it.
    platform::debugOutput("qv:eFileRawData re<0");
    m_Clock.sleepFor(kReplayFailureSleepMs);
}

}  // namespace kelo
