/*
 * Runs a thread that adjusts the active window's opacity once per pass. start() opens the window
 * system and hands it over to run(), which owns it until the thread ends; stop() clears the
 * running flag, wakes the thread and joins it. One mutex keeps start and stop apart, the other
 * guards the flag the thread waits on.
 */
#include "display/foreground_alpha.h"

#include "base/export_guard.h"
#include "base/logging.h"
#include "platform/library_threads.h"
#include "base/process_lifetime.h"

namespace kelo::display {

void fixForegroundAlpha(IWindowSystem& windows) {
    const WindowId window = windows.activeWindow();
    if (window == 0 || windows.windowClass(window) == kUnityContainerClass) return;
    if (windows.hasOpacity(window) || !windows.isShown(window)) return;
    windows.setOpacity(window, kNearlyOpaque);
}

ForegroundAlpha::ForegroundAlpha(OpenWindows open, std::chrono::milliseconds pass)
    : m_Open(std::move(open)), m_Pass(pass) {}

ForegroundAlpha::~ForegroundAlpha() { stop(); }

ForegroundAlpha& ForegroundAlpha::process() {
    return processLifetime<ForegroundAlpha>([] { return new ForegroundAlpha(); });
}

bool ForegroundAlpha::running() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Running;
}

void ForegroundAlpha::start() {
    std::lock_guard<std::mutex> control(m_Control);
    // Assigning to a std::thread that is still joinable terminates the program, so a thread not
    // yet joined also blocks a new start.
    if (running() || m_Thread.joinable()) return;
    std::string why;
    std::unique_ptr<IWindowSystem> windows = m_Open(why);
    if (!windows) {
        KLOG_WARN("no alpha thread: {}", why);
        return;
    }
    {
        // Set before the thread exists: run() would otherwise find the flag false and leave at
        // once.
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Running = true;
    }
    m_Thread = std::thread(&ForegroundAlpha::run, this, std::move(windows));
}

void ForegroundAlpha::stop() {
    std::lock_guard<std::mutex> control(m_Control);
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Running = false;
    }
    m_Wake.notify_all();
    // Joining from the thread itself raises std::system_error (resource deadlock).
    if (m_Thread.joinable()) m_Thread.join();
}

void ForegroundAlpha::run(std::unique_ptr<IWindowSystem> windows) {
    platform::LibraryThreadMark libraryThread;
    std::unique_lock<std::mutex> lock(m_Mutex);
    while (m_Running) {
        // True means stop() was called, false that the pass time ran out, so the first pass comes
        // one interval after the start.
        if (m_Wake.wait_for(lock, m_Pass, [this] { return !m_Running; })) break;
        // Released during the pass so that running() and stop() need not wait for the window
        // system's calls.
        lock.unlock();
        guardedVoid("alpha thread", [&] { fixForegroundAlpha(*windows); });
        ++m_Passes;
        lock.lock();
    }
}

}  // namespace kelo::display
