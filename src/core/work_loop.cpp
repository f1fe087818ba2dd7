#include "core/work_loop.h"

#include <cxxabi.h>

#include <chrono>
#include <exception>
#include <thread>

#include "base/logging.h"
#include "platform/crash_handler.h"
#include "platform/library_threads.h"
#include "kelo/kelo_types.h"
#include "wire/device_names.h"

namespace kelo {
namespace {
constexpr int64_t kNsPerSecond = 1000000000;
constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kStartDelayMs = 500;
// "abnormal exit" in the GBK code page, as the host's log readers expect it.
constexpr const char* kAbnormalExitGbk = "\xB2\xBB\xD5\xFD\xB3\xA3\xCD\xCB\xB3\xF6";
}  // namespace

WorkLoop::~WorkLoop() {
    std::unique_lock<std::mutex> lock(m_WorkMutex);
    m_bThreadIsRunning = false;
    m_Modes.current().wake();
    m_LoopEnded.wait(lock, [this] { return !m_LoopAlive; });
}

void WorkLoop::startWorkThreadOnce() {
    std::unique_lock<std::mutex> lock(m_WorkMutex);
    if (m_bThreadIsRunning) return;
    m_bThreadIsRunning = true;
    // A loop that has not yet left after the last close simply carries on
    // (it checks the flag again under this lock before it leaves): two loops
    // must never share the read block, the receiver and the replay file.
    // What it reads next is taken as news: the close was a moment ago.
    if (m_LoopAlive) return;
    const bool first = !m_bStartedBefore;
    // An open after the first drops what waited while the context was
    // closed. The first open's loop starts after its pause, and what
    // arrives during it is news.
    m_Drain = first ? StaleDrain::None : StaleDrain::Pending;
    try {
        std::thread([this, first] { usbWorkThreadFun(first); }).detach();
        m_bStartedBefore = true;
    } catch (...) {
        m_bThreadIsRunning = false;
        m_Drain = StaleDrain::None;
        throw;
    }
    m_LoopAlive = true;
    // The reads take no time (nothing waits for more); the bound only
    // covers a thread that is slow to start, whose drain is then called off.
    m_DrainEnded.wait_for(lock, std::chrono::seconds(1), [this] { return m_Drain == StaleDrain::None; });
    if (m_Drain == StaleDrain::Pending) m_Drain = StaleDrain::None;
    m_DrainEnded.wait(lock, [this] { return m_Drain == StaleDrain::None; });
}

void WorkLoop::discardStaleOnce() {
    {
        std::lock_guard<std::mutex> lock(m_WorkMutex);
        if (m_Drain != StaleDrain::Pending) return;
        m_Drain = StaleDrain::Running;
    }
    m_Modes.current().discardStale();
    {
        std::lock_guard<std::mutex> lock(m_WorkMutex);
        m_Drain = StaleDrain::None;
    }
    m_DrainEnded.notify_all();
}

void WorkLoop::stop() {
    std::lock_guard<std::mutex> lock(m_WorkMutex);
    m_bThreadIsRunning = false;
    // An idle pass would otherwise end the loop only when it is over.
    m_Modes.current().wake();
}

bool WorkLoop::isWorkLoopRunning() const {
    std::lock_guard<std::mutex> lock(m_WorkMutex);
    return m_LoopAlive;
}

void WorkLoop::usbWorkThreadFun(bool first) {
    platform::ensureAltStackForThisThread();
    platform::LibraryThreadMark libraryThread;
    if (first) m_Clock.sleepFor(kStartDelayMs);
    discardStaleOnce();
    // Under m_WorkMutex.
    auto leave = [this] {
        KLOG_INFO("Kelo_Device KELO_WinForm::usbWorkThreadFun():{},m_bThreadIsRunning:{}", kAbnormalExitGbk,
                  m_bThreadIsRunning.load());
        m_LoopAlive = false;
        m_LoopEnded.notify_all();
    };
    for (;;) {
        bool failed = false;
        try {
            Update();
        } catch (const abi::__forced_unwind&) {
            // A callback ended this thread (pthread_exit, cancellation): the
            // loop is gone as after an exception, and the thread goes on ending.
            std::lock_guard<std::mutex> lock(m_WorkMutex);
            leave();
            throw;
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
        leave();
        return;
    }
}

void WorkLoop::Update() {
    int64_t lastModeLog = m_Clock.steadyNs();
    int64_t lastNetLog = lastModeLog;
    for (;;) {
        // The loop ends with the close that cleared the flag; a reopen that
        // came first keeps it going: the thread checks again under
        // m_WorkMutex, which every change of the flag holds, before it
        // leaves. Read without the lock: a pass of a replay at full speed
        // takes about a microsecond, and the lock two locked instructions.
        if (!m_bThreadIsRunning.load(std::memory_order_acquire)) return;
        updatePass(lastModeLog, lastNetLog);
    }
}

void WorkLoop::updatePass(int64_t& lastModeLog, int64_t& lastNetLog) {
    IDataLink& current = m_Modes.current();
    const int mode = current.mode();
    int64_t now = m_Clock.steadyNs();
    if (now - lastModeLog > kNsPerSecond) {
        lastModeLog = now;
        log::logAt(spdlog::level::info, __FILE__, "KELO_WinForm::Update", __LINE__, "Update:m_DataMode:{}",
                   dataModeName(mode));
    }
    if (mode == eNetWorkData && now - lastNetLog > kNsPerSecond) {
        lastNetLog = now;
        log::logAt(spdlog::level::info, __FILE__, "KELO_WinForm::Update", __LINE__, "qv:eNetWorkData");
    }
    // An idle link waits until just past the next progress log's second.
    const int64_t idleMs = (lastModeLog + kNsPerSecond - now) / kNsPerMs + 1;
    current.poll(m_Sink, idleMs, now);
}

}  // namespace kelo
