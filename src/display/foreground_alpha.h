#pragma once
// The alpha thread: every pass (500 ms) it makes the window the user works in
// nearly opaque (254/255), unless that window is a Unity player's container,
// has a translucency of its own already, or is not shown.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "display/display_backend.h"

namespace kelo::display {

inline constexpr const char* kUnityContainerClass = "UnityContainerWndClass";
// 254/255 of full opacity.
inline constexpr uint32_t kNearlyOpaque = 0xFFFFFFFFu / 255u * 254u;

// One pass over the active window.
void fixForegroundAlpha(IWindowSystem& windows);

class ForegroundAlpha {
public:
    using OpenWindows = std::function<std::unique_ptr<IWindowSystem>(std::string& why)>;
    static constexpr std::chrono::milliseconds kPass{500};

    explicit ForegroundAlpha(OpenWindows open = openWindowSystem, std::chrono::milliseconds pass = kPass);
    ~ForegroundAlpha();
    ForegroundAlpha(const ForegroundAlpha&) = delete;
    ForegroundAlpha& operator=(const ForegroundAlpha&) = delete;

    // Starts the thread unless one runs; returns once it runs. Nothing starts
    // when there is no window system to talk to (logged).
    void start();
    // Ends the thread, waiting for it (within one pass); nothing without one.
    void stop();
    bool running() const;
    // Passes made since construction (tests wait for them).
    uint64_t passes() const { return m_Passes.load(); }

    // The one the exports drive.
    static ForegroundAlpha& process();

private:
    void run(std::unique_ptr<IWindowSystem> windows);

    const OpenWindows m_Open;
    const std::chrono::milliseconds m_Pass;
    std::mutex m_Control;  // start and stop, one at a time
    mutable std::mutex m_Mutex;
    std::condition_variable m_Wake;
    bool m_Running = false;
    std::thread m_Thread;
    std::atomic<uint64_t> m_Passes{0};
};

}  // namespace kelo::display
