// The CPU an opened library takes while it has nothing to do: a process opens
// it with ZeroMQ in USB mode without a receiver, or in network mode without a
// bridge, lets it settle, and measures its own CPU time (getrusage) over a
// bounded time. Every thread of the process counts: the library's are the
// only ones.
//
//   idle_probe usb|network [seconds]     (20 s when not given)
//
// Prints one line, for a person or a table program:
//   idle usb: 0.0123 % of a core over 20.0 s (user 1.2 ms, system 1.3 ms, 42.0 switches/s)
// and exits 0, or 1 when the library could not be opened.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "kelo/kelodevice.h"
#include "platform/port_manager.h"
#include "scratch_folders.h"
#include "support/free_ports.h"

namespace {
using Clock = std::chrono::steady_clock;
// After the open: the work loop's start delay and the first receiver search.
constexpr auto kSettle = std::chrono::milliseconds(1500);
constexpr double kDefaultSeconds = 20.0;

double seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; }

struct Usage {
    double user = 0;
    double system = 0;
    long switches = 0;  // voluntary and involuntary: about one per wake-up
};

Usage usageNow() {
    rusage r{};
    ::getrusage(RUSAGE_SELF, &r);
    return {seconds(r.ru_utime), seconds(r.ru_stime), r.ru_nvcsw + r.ru_nivcsw};
}

bool openLibrary(bool network) {
    const std::string ports = fmt::format(
        R"({{"{}":{},"{}":{},"{}":{},"{}":{}}})", kelo::kReceiveDataPortKey, kelo::test::freeUdpPort(),
        kelo::kZmqPubPortKey, kelo::test::freeTcpPort(), kelo::kZmqReceivePortKey, kelo::test::freeTcpPort(),
        kelo::kCustomMsgPortKey, kelo::test::freeTcpPort());
    if (!kelo::writePortConfiguration(ports)) return false;
    if (network) EnableUDPDateMode("");
    OpenKeloDevice();
    return GetKeloError() == 0;
}
}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const double span = argc > 2 ? std::atof(argv[2]) : kDefaultSeconds;
    if ((mode != "usb" && mode != "network") || span <= 0) {
        std::fprintf(stderr, "usage: idle_probe usb|network [seconds]\n");
        return 2;
    }
    kelo::bench::useScratchFolders();
    if (!openLibrary(mode == "network")) {
        std::fprintf(stderr, "idle_probe: the library could not be opened with ZeroMQ\n");
        return 1;
    }
    std::this_thread::sleep_for(kSettle);
    const Usage before = usageNow();
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(span));
    const Usage after = usageNow();
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double user = after.user - before.user, system = after.system - before.system;
    std::printf("idle %s: %.4f %% of a core over %.1f s (user %.1f ms, system %.1f ms, %.1f switches/s)\n",
                mode.c_str(), 100.0 * (user + system) / wall, wall, user * 1e3, system * 1e3,
                double(after.switches - before.switches) / wall);
    CloseKeloDevice();
    return 0;
}
