#include "session.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

namespace kelodev {
namespace {
std::atomic<bool> gInterrupted{false};
void onInterrupt(int) { gInterrupted = true; }
// A replay whose records have stopped arriving for this long is over.
constexpr double kReplayIdleSeconds = 2.0;
}  // namespace

void installInterruptHandler() {
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
}

bool interrupted() { return gInterrupted; }

uint64_t runSession(const SessionOptions& options) {
    using Clock = std::chrono::steady_clock;
    LiveView view;
    auto start = Clock::now();
    auto lastRate = start;
    auto lastArrival = start;
    uint64_t lastCount = framesSeen();
    uint64_t rateCount = lastCount;
    double rate = 0;
    auto period = std::chrono::duration<double>(1.0 / options.refreshHz);
    // Piped output gets one line a second rather than the terminal's refresh.
    if (!view.isTerminal()) period = std::chrono::seconds(1);
    for (;;) {
        std::this_thread::sleep_for(period);
        auto now = Clock::now();
        uint64_t count = framesSeen();
        if (count != lastCount) lastArrival = now;
        lastCount = count;
        double sinceRate = std::chrono::duration<double>(now - lastRate).count();
        if (sinceRate >= 0.5) {
            rate = double(count - rateCount) / sinceRate;
            rateCount = count;
            lastRate = now;
        }
        ViewStatus status;
        status.source = options.source;
        status.frameRate = rate;
        status.batteryLeft = GetBatteryNumber(1);
        status.batteryRight = GetBatteryNumber(2);
        status.batteryBase = GetBatteryNumber(3);
        if (options.expectedRecords > 0) status.progress = std::min(1.0, double(count) / double(options.expectedRecords));
        view.show(GetData(), status);

        double elapsed = std::chrono::duration<double>(now - start).count();
        if (gInterrupted) break;
        if (options.seconds > 0 && elapsed >= options.seconds) break;
        if (options.replay) {
            if (options.expectedRecords > 0 && count >= options.expectedRecords) break;
            if (std::chrono::duration<double>(now - lastArrival).count() > kReplayIdleSeconds && elapsed > 3.0) break;
        }
    }
    view.finish();
    return lastCount;
}

}  // namespace kelodev
