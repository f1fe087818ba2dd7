#include "interrupts.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace kelodev {
namespace {
std::atomic<bool> gGraceful{false};
std::atomic<bool> gInterrupted{false};

sigset_t interruptSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}
}  // namespace

void startInterruptWatcher() {
    const sigset_t set = interruptSignals();
    // Threads inherit the mask: every thread started from here on has them blocked.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set] {
        for (;;) {
            int signal = 0;
            if (sigwait(&set, &signal) != 0) continue;
            if (gGraceful.load() && !gInterrupted.exchange(true)) continue;
            ::_exit(128 + signal);
        }
    }).detach();
}

void installInterruptHandler() { gGraceful.store(true); }

bool interrupted() { return gInterrupted.load(); }

}  // namespace kelodev
