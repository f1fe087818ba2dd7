// kelodev version: the firmware versions and the need-update mask of a kit,
// asked the way a client asks: GetDevVersion polled until every device has
// told its version. The mask comes as the library tells clients: through
// OnDeviceInfo (first generation) and the 201 message on its DEALER socket.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "commands.h"
#include "library_output.h"
#include "peer_setting.h"
#include "validators.h"
#include "kelo/kelodevice.h"
#include "need_update_listener.h"
#include "session.h"
#include "platform/port_manager.h"

namespace kelodev {
namespace {
using Clock = std::chrono::steady_clock;

constexpr auto kPollPeriod = std::chrono::milliseconds(250);
// Once every version is known the mask follows at once; a kit whose mask
// reaches clients only over ZeroMQ may not be heard at all.
constexpr double kMaskWaitSeconds = 3.0;
constexpr uint16_t kUnwritten = 0xFFFF;
constexpr int kCompatibleShift = 32;

struct Device {
    int type;
    const char* name;
    uint32_t maskBit;
};
constexpr Device kDevices[] = {{eHmd, "head", 1u << 0},
                               {eLeftController, "left controller", 1u << 1},
                               {eRightController, "right controller", 1u << 2},
                               {eBaseStation, "base station", 1u << 3}};
constexpr size_t kDeviceCount = std::size(kDevices);

// mask | compatible << 32, or -1 before the first OnDeviceInfo.
std::atomic<int64_t> gDeviceInfo{-1};
void onDeviceInfo(unsigned mask, bool compatible) {
    gDeviceInfo = int64_t(mask) | (compatible ? int64_t(1) << kCompatibleShift : 0);
}

struct Version {
    bool seen = false;  // a product exists: the library wrote the numbers
    uint16_t a = 0, b = 0, c = 0;
    bool known() const { return a != 0 || b != 0; }
    bool operator==(const Version&) const = default;
};

Version readVersion(int device) {
    Version v{false, kUnwritten, kUnwritten, kUnwritten};
    GetDevVersion(device, &v.a, &v.b, &v.c);
    if (v.a == kUnwritten) return {};
    v.seen = true;
    return v;
}

std::string versionText(const Version& v) {
    if (!v.seen) return "no kit seen";
    if (!v.known()) return "not known yet";
    return std::to_string(v.a) + "." + std::to_string(v.b) + "." + std::to_string(v.c);
}

std::string maskText(uint32_t mask) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%X", mask);
    std::string names;
    for (const Device& d : kDevices)
        if (mask & d.maskBit) names += (names.empty() ? "" : ", ") + std::string(d.name);
    return std::string(hex) + " (" + (names.empty() ? "none" : names) + ")";
}

struct Options {
    bool udp = false;
    std::string peer;
    std::string host = "127.0.0.1";
    double seconds = 20;
    bool dataCheck = false;
    std::string libraryOutput;
};
}  // namespace

void addVersionCommand(CLI::App& app) {
    auto* cmd = app.add_subcommand("version", "show the kit's firmware versions and which devices need an update");
    static Options o;
    auto* udp = cmd->add_flag("--udp", o.udp,
                              "ask a network bridge (port from the port configuration) instead of the USB receiver");
    addPeerOption(cmd, o.peer, udp);
    cmd->add_option("--host", o.host, "where the library's DEALER socket is reached (port CustomMsgSocketPort)")
        ->capture_default_str();
    cmd->add_option("--seconds", o.seconds, "give up after this many seconds")->check(kPositive)
        ->capture_default_str();
    cmd->add_flag("--data-check", o.dataCheck, "decipher and CRC-check frames (needs the sFrameKey setting)");
    addLibraryOutputOption(cmd, o.libraryOutput);
    cmd->callback([] {
        installInterruptHandler();
        RegisterCallBack(eOnDeviceInfo, reinterpret_cast<KeloCallBack>(&onDeviceInfo));
        EnableDataCheck(o.dataCheck);
        std::optional<PeerSetting> peerSetting;
        if (!o.peer.empty()) peerSetting.emplace(o.peer);
        if (o.udp) EnableUDPDateMode("");
        // Connected before the query starts: a message nobody hears is dropped.
        NeedUpdateListener dealer(o.host, kelo::PortManager().GetPort(kelo::kCustomMsgPortKey));
        Version versions[kDeviceCount];
        std::optional<Clock::time_point> allKnownAt;
        {
            // The library's own lines stay out of the table.
            LibraryOutput output(o.libraryOutput);
            std::FILE* out = output.view();
            if (dealer.listening()) OpenKeloDevice();
            // Without ZeroMQ (no ports, or they could not be bound) the kit is
            // still asked; only the DEALER message stays away.
            if (!dealer.listening() || GetKeloError() != 0) OpenKeloDeviceNoZMQ();

            std::fprintf(out, "asking the kit (%s) for its firmware versions\n",
                         o.udp ? "network bridge" : "USB receiver");
            std::fflush(out);
            const auto start = Clock::now();
            for (;;) {
                std::this_thread::sleep_for(kPollPeriod);
                bool allKnown = true;
                for (size_t i = 0; i < kDeviceCount; ++i) {
                    const Version v = readVersion(kDevices[i].type);
                    if (v.known() && !(v == versions[i])) {
                        std::fprintf(out, "%-17s %s\n", kDevices[i].name, versionText(v).c_str());
                        std::fflush(out);
                    }
                    versions[i] = v;
                    allKnown = allKnown && v.known();
                }
                const auto now = Clock::now();
                if (allKnown && !allKnownAt) allKnownAt = now;
                const bool maskHeard = gDeviceInfo.load() >= 0 || dealer.mask();
                const double sinceAllKnown = allKnownAt ? std::chrono::duration<double>(now - *allKnownAt).count() : 0;
                if (allKnownAt && (maskHeard || sinceAllKnown > kMaskWaitSeconds)) break;
                if (interrupted() || std::chrono::duration<double>(now - start).count() >= o.seconds) break;
            }
            CloseKeloDevice();
        }

        std::printf("\nfirmware versions\n");
        for (size_t i = 0; i < kDeviceCount; ++i)
            std::printf("  %-17s %s\n", kDevices[i].name, versionText(versions[i]).c_str());
        const int64_t info = gDeviceInfo.load();
        if (info >= 0) {
            std::printf("  %-17s %s\n", "need update", maskText(uint32_t(info)).c_str());
            std::printf("  %-17s %s\n", "compatible", (info >> kCompatibleShift) ? "yes" : "no");
        } else if (std::optional<uint32_t> mask = dealer.mask()) {
            std::printf("  %-17s %s\n", "need update", maskText(*mask).c_str());
        } else {
            std::printf("  %-17s %s\n", "need update",
                        dealer.listening() ? "not received on the DEALER socket"
                                           : "not received (CustomMsgSocketPort is not in the port configuration)");
        }
        std::fflush(stdout);
        if (!allKnownAt) {
            std::fprintf(stderr, "kelodev version: not every device told its version within %g s\n", o.seconds);
            throw CLI::RuntimeError(1);
        }
    });
}

}  // namespace kelodev
