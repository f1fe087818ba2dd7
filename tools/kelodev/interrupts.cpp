/*
 * Turns SIGINT and SIGTERM into a flag that commands poll. The installer blocks both signals in
 * its caller, and a detached thread collects them with sigwait and sets the flag.
 */
#include "interrupts.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace kelodev {
namespace {
std::atomic<bool> gInterrupted{false};

sigset_t interruptSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}
}  // namespace

void installInterruptHandler() {
    static std::atomic<bool> installed{false};
    // Later calls return here, so a single watcher waits for the signals.
    if (installed.exchange(true)) return;
    const sigset_t set = interruptSignals();
    // Threads inherit the mask: every thread started from here on has them blocked.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set] {
        for (;;) {
            int signal = 0;
            if (sigwait(&set, &signal) != 0) continue;
            // exchange gives the old value: false for the first signal, which only sets the flag,
            // true for the second, which ends the process, with 130 for SIGINT (128 + 2).
            if (!gInterrupted.exchange(true)) continue;
            ::_exit(128 + signal);
        }
    }).detach();
}

bool interrupted() { return gInterrupted.load(); }

}  // namespace kelodev
