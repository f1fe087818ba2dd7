// kelodev simulate: the virtual kit, as a recording or as a network bridge.
#include <cstdio>
#include <map>
#include <numbers>
#include <sstream>
#include <optional>
#include <string>

#include "commands.h"
#include "validators.h"
#include "base/kelo_config.h"
#include "wire/frame_key.h"
#include "wire/imu_sidecar_record.h"
#include "sim/version_responder.h"
#include "sim/first_gen_kit.h"
#include "sim/virtual_kit.h"
#include "live_command.h"
#include "udp_bridge.h"
#include "writable_file.h"

namespace kelodev {
namespace {
// Radians in one degree: the default yaw offset of 20 degrees becomes about 0.349 rad.
constexpr double kDegree = std::numbers::pi / 180.0;
// An hour of the kit: about 86 MB as a recording. More is a typing slip
// (and would fill the disk, or run for days, before anyone noticed).
constexpr double kLongestRunSeconds = 3600;

// The values as typed on the command line, angle in degrees; airHeadSettings turns them into the
// kit's own settings. An option that is not given leaves its initial value here, so these are also
// the defaults.
struct AirHeadOptions {
    bool on = false;
    int version = 3;
    double yawOffsetDegrees = 20.0;
    bool noise = false;
    uint64_t seed = 1;
};

// CLI11 stores references to the fields of air, so the object must outlive the parse;
// addSimulateCommand passes a static one. Each further option needs the flag, so giving one
// without --air-head is a usage error rather than being ignored.
void addAirHeadOptions(CLI::App* cmd, AirHeadOptions& air) {
    auto* flag = cmd->add_flag("--air-head", air.on,
                               "the head is the Air head: Air head frames (versions 2/3) from a ground-truth path, "
                               "each with its headset inertial sample (sent in the headset datagrams with --udp; with "
                               "--out written beside the recording, to FILE.imu)");
    cmd->add_option("--air-version", air.version, "Air head frame version: 3 carries the base station's tilt, 2 not")
        ->check(CLI::IsMember({2, 3}))
        ->needs(flag);
    cmd->add_option("--yaw-offset", air.yawOffsetDegrees,
                    "degrees by which the headset's own yaw lags the tracking frame's (the heading offset the "
                    "fusion should find)")
        ->needs(flag);
    cmd->add_flag("--noise", air.noise, "optical and inertial noise, dropped optical pairs and range outliers")
        ->needs(flag);
    cmd->add_option("--seed", air.seed, "seed of the noise")->needs(flag);
}

// An empty result tells the kit that there is no Air head. The other fields are not looked at
// then.
std::optional<kelo::sim::AirHeadSettings> airHeadSettings(const AirHeadOptions& air) {
    if (!air.on) return std::nullopt;
    kelo::sim::AirHeadSettings s;
    // The cast cannot lose anything, because --air-version accepts 2 and 3 alone.
    s.version = uint8_t(air.version);
    s.yawOffset = air.yawOffsetDegrees * kDegree;
    s.seed = air.seed;
    // Without --noise the settings keep their own default noise; the seed is handed over either
    // way.
    if (air.noise) s.noise = kelo::sim::AirHeadNoise::realistic();
    return s;
}

// "A.B.C", each number 0 .. 255.
kelo::sim::KitVersion parseVersion(const std::string& text) {
    std::istringstream in(text);
    unsigned n[3] = {};
    char dot1 = 0, dot2 = 0;
    // The numbers and dots are read in turn, and the last number must end the text. "1.2" fails at
    // the missing dot, "1.2.3x" leaves the x unread so eof is not set, and "1.2.256" is out of
    // range. A number such as -1 wraps to a huge unsigned value and fails the range test too.
    if (!(in >> n[0] >> dot1 >> n[1] >> dot2 >> n[2]) || dot1 != '.' || dot2 != '.' || !in.eof() || n[0] > 255 ||
        n[1] > 255 || n[2] > 255)
        throw CLI::ValidationError("version", "expected A.B.C with numbers 0 .. 255, not " + text);
    return {uint8_t(n[0]), uint8_t(n[1]), uint8_t(n[2])};
}

// The reverse of parseVersion. It writes the default versions as option texts, which the callback
// later parses like typed ones.
std::string versionText(const kelo::sim::KitVersion& v) {
    return std::to_string(v.a) + "." + std::to_string(v.b) + "." + std::to_string(v.c);
}

// The product generations the kit can play; pro is the current protocol.
const std::map<std::string, std::optional<kelo::sim::FirstGenProduct>> kGenerations{
    {"pro", std::nullopt},
    {"first", kelo::sim::FirstGenProduct::Hand},
    {"split1", kelo::sim::FirstGenProduct::Split1},
    {"split2", kelo::sim::FirstGenProduct::Split2},
};

// The empty text after the switch answers a value that has no case here; the name is used in the
// closing message alone.
const char* firstGenName(kelo::sim::FirstGenProduct product) {
    switch (product) {
    case kelo::sim::FirstGenProduct::Hand: return "hand frames";
    case kelo::sim::FirstGenProduct::Split1: return "split frames, layout class 1";
    case kelo::sim::FirstGenProduct::Split2: return "split frames, layout class 2";
    }
    return "";
}

// First-generation frames are always enciphered, with the configured key.
void writeFirstGen(kelo::sim::FirstGenProduct product, const std::string& out, double seconds) {
    kelo::sim::FirstGenKitSettings settings;
    settings.product = product;
    // The product and the key must be set before the kit is built from these settings on the next
    // line.
    settings.key = kelo::loadFrameKey(kelo::KeloConfig::instance());
    kelo::sim::FirstGenKit kit(settings);
    checkWritable(out, kOrdinaryFile);
    // The success message below relies on fail not coming back.
    if (!kelo::sim::writeFirstGenRawDataFile(out, kit, seconds)) fail("cannot write " + out);
    std::printf("wrote %.1f s of the first-generation kit (%s) to %s\n", seconds, firstGenName(product), out.c_str());
}
}  // namespace

void addSimulateCommand(CLI::App& app) {
    auto* cmd = app.add_subcommand("simulate", "run the virtual kit: write a recording or act as a network bridge");
    // These are static because CLI11 writes to them while it parses and the callback reads them
    // afterwards, both after this function has returned.
    static std::string out;
    static std::string udp;
    static double seconds = 5;
    static int version = 1;
    static bool encipher = false;
    static bool bridgeRecords = false;
    static AirHeadOptions air;
    static std::string generationName = "pro";
    auto* outOption = cmd->add_option("--out", out, "write a raw-data recording of the kit to this file");
    // Giving both --out and --udp is a usage error. Giving neither passes the parser and is caught
    // by the callback.
    auto* udpOption =
        cmd->add_option("--udp", udp, "send the kit's datagrams to HOST:PORT as a network bridge")->excludes(outOption);
    cmd->add_option("--seconds", seconds, "how long the kit runs, at most 3600 (an hour)")
        ->check(numberWithin(0, kLongestRunSeconds, false, "POSITIVE ≤ 3600"));
    // IsMember checks against the keys of the map, so the callback's lookup with at() finds its
    // entry.
    cmd->add_option("--generation", generationName,
                    "product generation: pro (the current frames), first (hand frames 0x10/0x11), split1 or split2 "
                    "(split pairs 0xA5/0xA6 of layout class 1 or 2); the first generation writes recordings only, "
                    "enciphered with the sFrameKey setting")
        ->check(CLI::IsMember(kGenerations));
    cmd->add_option("--version", version, "protocol version of the pose frames (1 or 4)")->check(CLI::IsMember({1, 4}));
    cmd->add_flag("--bridge-records", bridgeRecords,
                  "with --udp: send the hands as the bridge's 172-byte float records (kind 'U')")
        ->needs(udpOption);
    cmd->add_flag("--encipher", encipher,
                  "encipher frames with the sFrameKey setting (for --data-check); without it first-generation "
                  "version replies use the all-zero key, as the library does without the setting");
    addAirHeadOptions(cmd, air);
    // The drop and zero counts are written straight into this object by the parser, but the four
    // versions go through texts and are filled in by the callback.
    static kelo::sim::VersionReplySettings replies;
    // The order is head, left, right, base, and the names, the devices and the indices in the
    // callback must keep to it. The texts start from the defaults of replies, which therefore has
    // to be declared first.
    static std::string versions[4] = {versionText(replies.head), versionText(replies.left), versionText(replies.right),
                                      versionText(replies.base)};
    const char* names[4] = {"--head-version", "--left-version", "--right-version", "--base-version"};
    const char* devices[4] = {"head", "left controller", "right controller", "base station"};
    // Each round ties names[i], versions[i] and devices[i] to one option. CLI11 copies the names
    // and descriptions, so those arrays can be local, while versions is bound by reference and has
    // to be static.
    for (int i = 0; i < 4; ++i) {
        cmd->add_option(names[i], versions[i], std::string("with --udp: firmware version A.B.C the ") + devices[i] +
                                                   " reports")
            ->capture_default_str()
            ->needs(udpOption);
    }
    cmd->add_option("--drop-version-replies", replies.dropEvery,
                    "with --udp: leave every Nth version query unanswered (0: answer all)")
        ->needs(udpOption);
    cmd->add_option("--zero-version-replies", replies.zeroFirst,
                    "with --udp: the first N version replies carry the version 0.0.0")
        ->needs(udpOption);
    cmd->callback([] {
        // The entry for "pro" is an empty optional and skips this block. Each of the others holds
        // a product, and the test is whether there is one, not what its value is.
        if (const auto generation = kGenerations.at(generationName)) {
            // This also refuses --udp with the first generation, since --udp and --out cannot be
            // given together.
            if (out.empty()) throw CLI::ValidationError("simulate", "the first generation writes recordings only: give --out FILE");
            // The test looks at values, not at what was typed: an explicit --version 1 equals the
            // default and passes.
            if (version != 1 || encipher || bridgeRecords || air.on)
                throw CLI::ValidationError("simulate", "--version, --encipher, --bridge-records and --air-head are for --generation pro");
            writeFirstGen(*generation, out, seconds);
            return;
        }
        kelo::sim::KitSettings settings;
        settings.version = uint8_t(version);
        // The key stays empty without --encipher, and both the kit and the version responder below
        // take it from these settings.
        if (encipher) settings.key = kelo::loadFrameKey(kelo::KeloConfig::instance());
        settings.airHead = airHeadSettings(air);
        kelo::sim::VirtualKit kit(settings);
        if (!out.empty()) {
            checkWritable(out, kOrdinaryFile);
            // With the Air head two files come out, so both paths are checked before the recording
            // starts, which can be an hour long.
            if (air.on) checkWritable(kelo::imuSidecarPath(out), kOrdinaryFile);
            if (!kelo::sim::writeKitRawDataFile(out, kit, seconds)) fail("cannot write " + out);
            if (air.on)
                std::printf("wrote %.1f s of the virtual kit with the Air head to %s, its headset samples to %s\n",
                            seconds, out.c_str(), kelo::imuSidecarPath(out).c_str());
            else
                std::printf("wrote %.1f s of the virtual kit to %s\n", seconds, out.c_str());
            return;
        }
        if (!udp.empty()) {
            // The texts are parsed before the bridge starts, so a malformed version ends as a
            // usage error with nothing sent.
            replies.head = parseVersion(versions[0]);
            replies.left = parseVersion(versions[1]);
            replies.right = parseVersion(versions[2]);
            replies.base = parseVersion(versions[3]);
            // The responder takes a plain key, not an optional one, so a default-built Key fills
            // in when --encipher was not given.
            kelo::sim::VersionResponder responder(replies, settings.key.value_or(kelo::xxtea::Key{}));
            runUdpBridge(kit, udp, seconds, bridgeRecords, responder);
            return;
        }
        throw CLI::ValidationError("simulate", "give --out FILE or --udp HOST:PORT");
    });
}

}  // namespace kelodev
