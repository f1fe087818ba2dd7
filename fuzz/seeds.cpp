// Writes each fuzz target's seed corpus below the folder given:
//   kelo_fuzz_seeds OUT   ->   OUT/<target>/<seed>
// Frames and recordings come from the virtual kit; the text inputs are the
// files the library and the tool write, plus a few of their edge forms.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "base/json11_writer.h"
#include "block_stream.h"
#include "decode/track_info_analysis.h"
#include "fuzz_support.h"
#include "platform/port_manager.h"
#include "sim/frame_encoder.h"
#include "sim/virtual_kit.h"
#include "wire/datagram.h"

namespace fs = std::filesystem;
using namespace kelo;
using namespace kelo::fuzz;

namespace {
constexpr double kStreamSeconds = 0.05;  // 18 frames: every device several times

Bytes bytesOf(const sim::Frame& frame) { return Bytes(frame.begin(), frame.end()); }
Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::vector<sim::KitFrame> kitStream(uint8_t version, bool enciphered) {
    sim::KitSettings settings;
    settings.version = version;
    if (enciphered) settings.key = frameKey();
    sim::VirtualKit kit(settings);
    return kit.run(kStreamSeconds);
}

std::vector<Bytes> sentBytes(const std::vector<sim::KitFrame>& frames) {
    std::vector<Bytes> out;
    for (const auto& f : frames) out.push_back(bytesOf(f.bytes));
    return out;
}

// The kit's head frames with another protocol version (the Air head's 2 and 3).
std::vector<Bytes> withHeadVersion(uint8_t version) {
    std::vector<Bytes> out;
    for (const auto& f : kitStream(sim::kVersionPose, false)) {
        Bytes bytes = bytesOf(f.plain);
        if (f.device == sim::Device::Head) bytes[1] = version;
        out.push_back(bytes);
    }
    return out;
}

std::vector<Bytes> withKind(uint8_t kind) {
    std::vector<Bytes> out;
    for (const auto& f : kitStream(sim::kVersionPose, false)) {
        Bytes bytes = bytesOf(f.plain);
        bytes[0] = kind;
        out.push_back(bytes);
    }
    return out;
}

std::vector<Bytes> bridgeRecords() {
    std::vector<Bytes> out;
    sim::VirtualKit kit;
    const double t = 0.5;
    const sim::HeadFields head = kit.headAt(t);
    const sim::ControllerFields left = kit.controllerAt(sim::Device::LeftHand, t);
    const sim::ControllerFields right = kit.controllerAt(sim::Device::RightHand, t);
    for (auto [device, pose, fields] : {std::tuple{sim::kBridgeHead, head.pose, left},
                                        std::tuple{sim::kBridgeLeftHand, left.pose, left},
                                        std::tuple{sim::kBridgeRightHand, right.pose, right}}) {
        const sim::BridgeRecord record = sim::encodeBridgeRecord(device, pose, fields, 0.25f);
        out.emplace_back(record.begin(), record.end());
    }
    return out;
}

std::vector<Bytes> repliesAndNotices() {
    Bytes firstGenEcho(64, 0);
    firstGenEcho[0] = 0xAA;
    firstGenEcho[1] = 0x55;
    Bytes otherReply(64, 0);
    otherReply[0] = sim::kKindCmdReply;
    return {bytesOf(sim::settingResultFrame(5, true)),  bytesOf(sim::settingResultFrame(61, false)),
            bytesOf(sim::proVersionReplyFrame(2, 1, 2, 3)), bytesOf(sim::noticeFrame(sim::kKindNoticeC1)),
            bytesOf(sim::noticeFrame(sim::kKindNoticeC3)), bytesOf(sim::noticeFrame(sim::kKindNoticeC5)),
            otherReply, firstGenEcho, bytesOf(sim::devicesPresentFrame()), bytesOf(sim::devicesGoneFrame()),
            Bytes{0x42}};
}

// ---- per target ----

using Seeds = std::map<std::string, Bytes>;

Seeds frameRouterSeeds() {
    Seeds s;
    s["kit-v1"] = blockStream(0, sentBytes(kitStream(sim::kVersionPose, false)));
    s["kit-v4-diagnostics"] = blockStream(0, sentBytes(kitStream(sim::kVersionPoseDiagnostics, false)));
    s["kit-enciphered-checked"] = blockStream(kDataCheckOn, sentBytes(kitStream(sim::kVersionPose, true)));
    s["air-head-v2"] = blockStream(0, withHeadVersion(2));
    s["air-head-v3"] = blockStream(0, withHeadVersion(3));
    s["replies-notices"] = blockStream(0, repliesAndNotices());
    s["bridge-records"] = blockStream(0, bridgeRecords());
    s["first-gen-left"] = blockStream(0, withKind(0x10));
    s["first-gen-right"] = blockStream(0, withKind(0x11));
    s["first-gen-split"] = blockStream(0, withKind(0xA5));
    return s;
}

// Bytes 1 .. 62 of each plain frame, one after the other.
Bytes plainTexts(const std::vector<Bytes>& frames) {
    Bytes out;
    for (const Bytes& f : frames) out.insert(out.end(), f.begin() + 1, f.begin() + 63);
    return out;
}

Seeds decoder69Seeds() {
    std::vector<Bytes> v1, v4;
    for (const auto& f : kitStream(sim::kVersionPose, false)) v1.push_back(bytesOf(f.plain));
    for (const auto& f : kitStream(sim::kVersionPoseDiagnostics, false)) v4.push_back(bytesOf(f.plain));
    return {{"kit-v1", plainTexts(v1)},
            {"kit-v4-diagnostics", plainTexts(v4)},
            {"air-head-v2", plainTexts(withHeadVersion(2))},
            {"air-head-v3", plainTexts(withHeadVersion(3))}};
}

Seeds datagramSeeds() {
    const Bytes frame = bytesOf(sim::VirtualKit().next().bytes);
    Bytes echo(wire::kEchoRequestLength, 0);
    std::copy(wire::kEchoRequestPrefix.begin(), wire::kEchoRequestPrefix.end(), echo.begin());
    Bytes sRecord(wire::kSRecordLength, 0);
    sRecord[0] = wire::kSRecordTag;
    Bytes headset(wire::kHeadsetDatagramLength, 0x5A);
    headset[0] = uint8_t(wire::kHeadsetDatagramKind);
    headset[1] = headset[2] = headset[3] = 0;
    std::copy(frame.begin(), frame.end(), headset.begin() + wire::kHeadsetFrameOffset);
    Bytes headsetFrameOnly(headset.begin(), headset.begin() + wire::kHeadsetPayloadOffset);
    return {{"frame", frame},
            {"echo-request", echo},
            {"s-record", sRecord},
            {"u-record", bridgeRecords()[1]},
            {"headset", headset},
            {"headset-frame-only", headsetFrameOnly},
            {"other-100", Bytes(100, 0x33)},
            {"short", Bytes{1, 2, 3, 4}}};
}

Seeds json11Seeds() {
    const std::string config = json11::dump(nlohmann::json{
        {"bCellingMode", false}, {"bDebugApp", false}, {"bLogPackLost", false}, {"bPermitHttp", true}});
    const std::string settings = json11::dump(nlohmann::json{
        {"bCellingMode", false}, {"bDebugApp", true}, {"bLogPackLost", false}, {"bPermitHttp", false},
        {"sFrameKey", kFrameKeyHex}, {"sZmqBindAddress", "127.0.0.1"}, {"iCount", 42}, {"dScale", 0.125}});
    return {{"config-defaults", bytesOf(config)},
            {"config-settings", bytesOf(settings)},
            {"nested", bytesOf(R"([[], {}, [1, -2, 3.5e-7, 12345678901], {"a": {"b": [null, true]}}])")},
            {"escapes", bytesOf("[\"\\u00e9\\ud83d\\ude00\\n\\t\\\"\\\\\\/\", \"\xB6\xCB\xBF\xDA\"]")},
            {"numbers", bytesOf("[-0, 0.0, 1e308, -1e-308, 2147483647, -2147483648, 999999999]")}};
}

Seeds trackConfigSeeds() {
    // The defaults the library writes, and the forms the settings accept.
    return {{"defaults", bytesOf(KELOVR::TrackInfoAnalysis().configText())},
            {"five-empty-range",
             bytesOf(R"({"cacheNumber":5,"errCountLimit":30,"r":1.0,"range":[],"z0":2.0})")},
            {"fraction-and-null-range",
             bytesOf(R"({"cacheNumber":2.9,"errCountLimit":1e3,"r":-1,"range":null,"z0":0} trailing)")},
            {"empty", Bytes{}}};
}

Bytes portRegion(const std::string& json) {
    Bytes region(platform::kNamedRegionSize, 0);
    storePortConfiguration(region.data(), region.size(), json);
    region.resize(kPortTextOffset + json.size());  // the target pads with zeros
    return region;
}

Seeds portRegionSeeds() {
    Bytes negative = portRegion("{}");
    negative[3] = 0x80;
    Bytes tooLong = portRegion(R"({"ReceiveDataPort":9000})");
    tooLong[0] = 0xFD;  // 4093
    tooLong[1] = 0x0F;
    return {{"all-ports", portRegion(R"({"CustomMsgSocketPort":10316,"ReceiveDataPort":9000,)"
                                     R"("ZmqPUBScoketPort":10314,"ZmqReceiveScoketPort":10315})")},
            {"odd-values", portRegion(R"({"ReceiveDataPort":"9000","ZmqPUBScoketPort":10314.5,)"
                                      R"("ZmqReceiveScoketPort":70000,"CustomMsgSocketPort":-1})")},
            {"not-an-object", portRegion("[9000]")},
            {"negative-length", negative},
            {"length-beyond-region", tooLong},
            {"never-filled", Bytes(8, 0)}};
}

Seeds replaySeeds(const fs::path& scratch) {
    Seeds s;
    const auto kitFile = [&](uint8_t version, bool enciphered) {
        sim::KitSettings settings;
        settings.version = version;
        if (enciphered) settings.key = frameKey();
        sim::VirtualKit kit(settings);
        if (!sim::writeKitRawDataFile(scratch.string(), kit, kStreamSeconds)) std::exit(1);
        std::ifstream in(scratch, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    s["kit-v1"] = kitFile(sim::kVersionPose, false);
    s["kit-v4-enciphered"] = kitFile(sim::kVersionPoseDiagnostics, true);
    Bytes cut = s["kit-v1"];
    cut.resize(kRawRecordSize * 2 + 20);
    s["cut-short"] = cut;
    Bytes badMark = s["kit-v1"];
    badMark[kRawRecordSize] = 'X';
    s["bad-mark"] = badMark;
    s["empty"] = Bytes{};
    fs::remove(scratch);
    return s;
}

void writeSeeds(const fs::path& folder, const Seeds& seeds) {
    fs::create_directories(folder);
    for (const auto& [name, bytes] : seeds) {
        std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", (folder / name).c_str());
            std::exit(1);
        }
    }
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT\n", argv[0]);
        return 2;
    }
    const fs::path out = fs::absolute(argv[1]);
    prepareProcess();  // the settings object below reads and writes the current folder
    writeSeeds(out / "frame_router_fuzz", frameRouterSeeds());
    writeSeeds(out / "decoder69_fuzz", decoder69Seeds());
    writeSeeds(out / "datagram_fuzz", datagramSeeds());
    writeSeeds(out / "json11_fuzz", json11Seeds());
    writeSeeds(out / "track_config_fuzz", trackConfigSeeds());
    writeSeeds(out / "port_region_fuzz", portRegionSeeds());
    writeSeeds(out / "replay_fuzz", replaySeeds(out / "kit.raw.tmp"));
    return 0;
}
