// kelodev simulate: the virtual kit, as a recording or as a network bridge.
#include <cstdio>
#include <string>

#include "commands.h"
#include "base/kelo_config.h"
#include "wire/frame_key.h"
#include "sim/virtual_kit.h"
#include "udp_bridge.h"

namespace kelodev {

void addSimulateCommand(CLI::App& app) {
    auto* cmd = app.add_subcommand("simulate", "run the virtual kit: write a recording or act as a network bridge");
    static std::string out;
    static std::string udp;
    static double seconds = 5;
    static int version = 1;
    static bool encipher = false;
    static bool bridgeRecords = false;
    auto* outOption = cmd->add_option("--out", out, "write a raw-data recording of the kit to this file");
    cmd->add_option("--udp", udp, "send the kit's datagrams to HOST:PORT as a network bridge")->excludes(outOption);
    cmd->add_option("--seconds", seconds, "how long the kit runs")->check(CLI::PositiveNumber);
    cmd->add_option("--version", version, "protocol version of the frames (1 or 4)")->check(CLI::IsMember({1, 4}));
    cmd->add_flag("--bridge-records", bridgeRecords,
                  "with --udp: send the hands as the bridge's 172-byte float records (kind 'U')");
    cmd->add_flag("--encipher", encipher, "encipher frames with the sFrameKey setting (for --data-check)");
    cmd->callback([] {
        kelo::sim::KitSettings settings;
        settings.version = uint8_t(version);
        if (encipher) settings.key = kelo::loadFrameKey(kelo::KeloConfig::instance());
        kelo::sim::VirtualKit kit(settings);
        if (!out.empty()) {
            if (!kelo::sim::writeKitRawDataFile(out, kit, seconds)) {
                std::fprintf(stderr, "cannot write %s\n", out.c_str());
                throw CLI::RuntimeError(1);
            }
            std::printf("wrote %.1f s of the virtual kit to %s\n", seconds, out.c_str());
            return;
        }
        if (!udp.empty()) {
            runUdpBridge(kit, udp, seconds, bridgeRecords);
            return;
        }
        throw CLI::ValidationError("simulate", "give --out FILE or --udp HOST:PORT");
    });
}

}  // namespace kelodev
