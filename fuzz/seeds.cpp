// Writes each fuzz target's seed corpus below the folder given:
//   kelo_fuzz_seeds OUT   ->   OUT/<target>/<seed>
// Frames and recordings come from the virtual kit; the text inputs are the
// files the library and the tool write, plus a few of their edge forms.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "base/json11_writer.h"
#include "block_stream.h"
#include "config_input.h"
#include "decode/track_info_analysis.h"
#include "fuzz_support.h"
#include "kelo_sins_steps.h"
#include "platform/port_manager.h"
#include "publish/zmq_messages.h"
#include "sealed_blocks.h"
#include "sim/air_head_kit.h"
#include "sim/first_gen_kit.h"
#include "sim/frame_encoder.h"
#include "sim/virtual_kit.h"
#include "transport/headset_imu_sample.h"
#include "transport/kudp.h"
#include "wire/datagram.h"
#include "wire/frame_fields.h"

namespace fs = std::filesystem;
using namespace kelo;
using namespace kelo::fuzz;

namespace {
// Shared by the kit, first-generation and replay recordings, so a change resizes all of those
// seeds. replaySeeds cuts its files inside the second and third records, so the recording must
// stay long enough to hold them.
constexpr double kStreamSeconds = 0.05;  // 18 frames: every device several times

Bytes bytesOf(const sim::Frame& frame) { return Bytes(frame.begin(), frame.end()); }
Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Each call builds a fresh kit, so seeds do not depend on the order in which they are made. A
// returned frame carries both the bytes as sent and the plain form; callers pick the one their
// target expects.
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
    // Starts from the plain form, because byte 1 can be patched there directly. Frames of the
    // other devices stay in the stream with their own version, so the changed head frames still
    // arrive among normal traffic.
    std::vector<Bytes> out;
    for (const auto& f : kitStream(sim::kVersionPose, false)) {
        Bytes bytes = bytesOf(f.plain);
        if (f.device == sim::Device::Head) bytes[1] = version;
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
    // The head has no controller fields, but the encoder takes some for each device, so the left
    // hand's stand in for it.
    for (auto [device, pose, fields] : {std::tuple{sim::kBridgeHead, head.pose, left},
                                        std::tuple{sim::kBridgeLeftHand, left.pose, left},
                                        std::tuple{sim::kBridgeRightHand, right.pose, right}}) {
        const sim::BridgeRecord record = sim::encodeBridgeRecord(device, pose, fields, 0.25f);
        out.emplace_back(record.begin(), record.end());
    }
    return out;
}

std::vector<Bytes> repliesAndNotices() {
    // These replies are built by hand: apart from the bytes set below, all 64 are zero.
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

// The sealing a frame the kit sent is given back with: by its kind.
Sealing sealingOf(uint8_t kind) {
    // The search starts at 1, so sealing value 0 is not matched by kind. The first sealing with
    // this kind wins, and a kind that none of them has falls back to Raw.
    for (uint8_t i = 1; i < kSealingCount; ++i)
        if (sealedKind(Sealing(i)) == kind) return Sealing(i);
    return Sealing::Raw;
}

// Turns a list of frames into one router input: each frame becomes a block sealed for its kind,
// and blockStream puts the switches with them. The same switches decide here whether blocks are
// sealed with the data check, so the blocks and the switches that travel with them agree.
Bytes sealedStream(uint8_t switches, const std::vector<Bytes>& sent) {
    const xxtea::Key key = frameKey();
    const bool check = (switches & kDataCheckOn) != 0;
    std::vector<Bytes> blocks;
    for (const Bytes& frame : sent) {
        // What the target's sealing would not give back as it was sent goes raw.
        Sealing sealing = sealingOf(frame.empty() ? 0 : frame[0]);
        // A sealing by kind is kept for whole frames. The one-byte reply {0x42}, for example, goes
        // raw whatever its first byte would select.
        if (frame.size() != kFrameSize) sealing = Sealing::Raw;
        Bytes block = sealedBlock(sealing, frame, key, check);
        // Trial round trip: the block is opened with the same key and check flag, and if the
        // result differs from the frame in even one byte, the block is made again as Raw. The
        // stream therefore holds the chosen sealing just where it reproduces the frame.
        if (unsealBlock(block, key, check) != frame) block = sealedBlock(Sealing::Raw, frame, key, check);
        blocks.push_back(block);
    }
    return blockStream(switches, blocks);
}

// The key is set for each product here, unlike kitStream where the caller chooses. One step of the
// kit can yield several frames, which are laid out flat in the order they were produced.
std::vector<Bytes> firstGenStream(sim::FirstGenProduct product) {
    sim::FirstGenKitSettings settings;
    settings.product = product;
    settings.key = frameKey();
    sim::FirstGenKit kit(settings);
    std::vector<Bytes> out;
    for (const auto& step : kit.run(kStreamSeconds))
        for (const auto& f : step.bytes) out.push_back(bytesOf(f));
    return out;
}

std::vector<Bytes> airHeadStream(uint8_t version, bool enciphered) {
    sim::AirHeadSettings settings;
    settings.version = version;
    settings.noise = sim::AirHeadNoise::realistic();
    sim::AirHeadKit kit(settings);
    std::vector<Bytes> out;
    for (int i = 0; i < 12; ++i) {
        sim::Frame frame = kit.next().bytes;
        // The kit's settings are given no key here, so enciphering is a separate step on the
        // finished frame, using the same frameKey() as the other streams.
        if (enciphered) sim::encipherCurrentFrame(frame, frameKey());
        out.push_back(bytesOf(frame));
    }
    return out;
}

// Made with the same key as firstGenStream, so the reply and the hand frames can share one stream.
Bytes firstGenReply() {
    return bytesOf(sim::firstGenVersionReplyFrame({{{1, 4, 2}, {1, 4, 3}, {1, 4, 3}, {1, 2, 1}}}, frameKey()));
}

// The first argument of sealedStream holds the switches for a whole seed. Among the kit and Air
// head seeds, the enciphered streams go with kDataCheckOn and the plain ones go without it; keep
// the two in step when adding a seed.
Seeds frameRouterSeeds() {
    Seeds s;
    s["kit-v1"] = sealedStream(0, sentBytes(kitStream(sim::kVersionPose, false)));
    s["kit-v4-diagnostics"] = sealedStream(0, sentBytes(kitStream(sim::kVersionPoseDiagnostics, false)));
    s["kit-enciphered-checked"] = sealedStream(kDataCheckOn, sentBytes(kitStream(sim::kVersionPose, true)));
    s["kit-v4-checked-ceiling"] =
        sealedStream(kDataCheckOn | kCeilingModeOn, sentBytes(kitStream(sim::kVersionPoseDiagnostics, true)));
    s["air-head-v2"] = sealedStream(0, airHeadStream(2, false));
    s["air-head-v3-checked"] = sealedStream(kDataCheckOn, airHeadStream(3, true));
    // These are the virtual kit's own head frames with the version byte set to 3, among its
    // controller frames, whereas the two seeds above hold frames from the Air head kit alone.
    s["air-head-v3-as-pro"] = sealedStream(0, withHeadVersion(3));
    s["replies-notices"] = sealedStream(0, repliesAndNotices());
    s["bridge-records"] = sealedStream(0, bridgeRecords());
    s["first-gen-hands"] = sealedStream(0, firstGenStream(sim::FirstGenProduct::Hand));
    s["first-gen-split-1"] = sealedStream(0, firstGenStream(sim::FirstGenProduct::Split1));
    s["first-gen-split-2"] = sealedStream(kCeilingModeOn, firstGenStream(sim::FirstGenProduct::Split2));
    // The version reply stands ahead of the hand frames in one stream, so the router meets it
    // before any of them.
    s["first-gen-reply-then-hands"] = [] {
        std::vector<Bytes> frames{firstGenReply()};
        for (const Bytes& f : firstGenStream(sim::FirstGenProduct::Hand)) frames.push_back(f);
        return sealedStream(0, frames);
    }();
    // Order is the point of this seed: devices present, kit frames, devices gone, and then frames
    // of a first-generation product after the gone notice.
    s["gone-present-mixed"] = [] {
        std::vector<Bytes> frames{bytesOf(sim::devicesPresentFrame())};
        for (const Bytes& f : sentBytes(kitStream(sim::kVersionPose, false))) frames.push_back(f);
        frames.push_back(bytesOf(sim::devicesGoneFrame()));
        for (const Bytes& f : firstGenStream(sim::FirstGenProduct::Split1)) frames.push_back(f);
        return sealedStream(0, frames);
    }();
    return s;
}

// Bytes 1 .. 62 of each plain frame, one after the other.
Bytes plainTexts(const std::vector<Bytes>& frames) {
    Bytes out;
    // Takes 62 bytes from each frame, leaving out the kind in byte 0 and the last byte of a
    // 64-byte frame, so the version byte comes first in each piece. With 18 frames the seed is 18
    // * 62 = 1116 bytes. Each frame must hold at least 63 bytes.
    for (const Bytes& f : frames) out.insert(out.end(), f.begin() + 1, f.begin() + 63);
    return out;
}

// Uses the plain form of the frames throughout, since plainTexts cuts its pieces straight from the
// bytes and deciphers nothing.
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
    // The headset's datagrams: kind 10, an Air head frame and its inertial record.
    sim::AirHeadKit air;
    std::vector<Bytes> headsets;
    // One kit serves all six rounds, so the datagrams are consecutive samples of one movement and
    // not six copies of the first.
    for (int i = 0; i < 6; ++i) {
        const sim::AirHeadSample sample = air.next();
        Bytes headset(wire::kHeadsetDatagramLength, 0);
        frame::putU32(headset.data(), 0, wire::kHeadsetDatagramKind);
        std::copy(sample.bytes.begin(), sample.bytes.end(), headset.begin() + wire::kHeadsetFrameOffset);
        const NetworkImuRecord record = NetworkImuRecord::fromSample(sample.imu);
        // The record is copied as it lies in memory, so its layout is the payload's layout, and it
        // must fit between the payload offset and the end of the datagram.
        std::memcpy(headset.data() + wire::kHeadsetPayloadOffset, &record, sizeof record);
        headsets.push_back(headset);
    }
    // Ends exactly where the inertial record would begin, leaving the kind and the Air head frame.
    Bytes headsetFrameOnly(headsets[0].begin(), headsets[0].begin() + wire::kHeadsetPayloadOffset);
    Bytes notFinite = headsets[1];
    // 0x7FC00000 is the bit pattern of a quiet NaN as a 32-bit float. The step of 8 overwrites
    // every second 32-bit word of the payload and leaves those between as they were. The seed
    // places this datagram between two unchanged ones.
    for (size_t k = wire::kHeadsetPayloadOffset; k < notFinite.size(); k += 8) frame::putU32(notFinite.data(), k, 0x7FC00000);
    // One byte more than the receive buffer holds, the smallest size that does not fit.
    const Bytes tooLong(kUdpReceiveBufferSize + 1, 'U');
    // The echo request comes first and last, so it is met both at the start and after datagrams of
    // other kinds, including a three-byte one.
    std::vector<Bytes> mixed{echo, frame, headsets[2], sRecord, bridgeRecords()[0], Bytes{1, 2, 3}, echo};
    return {{"frame", blockStream(0, {frame})},
            {"echo-request", blockStream(0, {echo})},
            {"s-record", blockStream(0, {sRecord})},
            {"u-records", blockStream(0, bridgeRecords())},
            {"headset-stream", blockStream(kDataCheckOn, headsets)},
            {"headset-frame-only", blockStream(0, {headsetFrameOnly})},
            {"headset-not-finite", blockStream(0, {headsets[0], notFinite, headsets[2]})},
            {"too-long", blockStream(0, {tooLong})},
            {"other-100", blockStream(0, {Bytes(100, 0x33)})},
            {"short", blockStream(0, {Bytes{1, 2, 3, 4}, Bytes{}})},
            {"mixed", blockStream(0, mixed)}};
}

Seeds json11Seeds() {
    const std::string config = json11::dump(nlohmann::json{
        {"bCellingMode", false}, {"bDebugApp", false}, {"bLogPackLost", false}, {"bPermitHttp", true}});
    const std::string settings = json11::dump(nlohmann::json{
        {"bCellingMode", false}, {"bDebugApp", true}, {"bLogPackLost", false}, {"bPermitHttp", false},
        {"sFrameKey", kFrameKeyHex}, {"sZmqBindAddress", "127.0.0.1"}, {"iCount", 42}, {"dScale", 0.125}});
    // The handwritten texts cover forms the two dumps lack. "nested" has an integer too large for
    // 32 bits, "escapes" has a surrogate pair and four raw bytes that are not valid UTF-8, and
    // "numbers" has both ends of the 32-bit range, negative zero and values near the limits of a
    // double's exponent.
    return {{"config-defaults", bytesOf(config)},
            {"config-settings", bytesOf(settings)},
            {"nested", bytesOf(R"([[], {}, [1, -2, 3.5e-7, 12345678901], {"a": {"b": [null, true]}}])")},
            {"escapes", bytesOf("[\"\\u00e9\\ud83d\\ude00\\n\\t\\\"\\\\\\/\", \"\xB6\xCB\xBF\xDA\"]")},
            {"numbers", bytesOf("[-0, 0.0, 1e308, -1e-308, 2147483647, -2147483648, 999999999]")}};
}

// Constructing TrackInfoAnalysis touches the current folder, so this must run after
// prepareProcess.
Seeds trackConfigSeeds() {
    // The defaults the library writes, and the forms the settings accept.
    return {{"defaults", bytesOf(KELOVR::TrackInfoAnalysis().configText())},
            {"five-empty-range",
             bytesOf(R"({"cacheNumber":5,"errCountLimit":30,"r":1.0,"range":[],"z0":2.0})")},
            {"fraction-and-null-range",
             bytesOf(R"({"cacheNumber":2.9,"errCountLimit":1e3,"r":-1,"range":null,"z0":0} trailing)")},
            {"empty", Bytes{}}};
}

// Lets the library lay out the region itself, so the length field and text offset are its own,
// then cuts the unused tail. The text must fit in the region behind kPortTextOffset.
Bytes portRegion(const std::string& json) {
    Bytes region(platform::kNamedRegionSize, 0);
    storePortConfiguration(region.data(), region.size(), json);
    region.resize(kPortTextOffset + json.size());  // the target pads with zeros
    return region;
}

Seeds portRegionSeeds() {
    Bytes negative = portRegion("{}");
    // Byte 3 is the top byte of the little-endian 32-bit length, so 0x80 sets its sign bit.
    negative[3] = 0x80;
    Bytes tooLong = portRegion(R"({"ReceiveDataPort":9000})");
    // The low byte 0xFD and the next byte 0x0F make 0x0FFD, which is 4093, while the text stored
    // is 24 characters long.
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
    // Writes a whole recording to the scratch path and reads it back, so the seed is exactly what
    // the file writer produces. Each call reuses the same path, and a failed write ends the tool.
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
    // Two whole records and the first 20 bytes of a third.
    cut.resize(kRawRecordSize * 2 + 20);
    s["cut-short"] = cut;
    Bytes badMark = s["kit-v1"];
    // A record begins with its mark, so this spoils the second record and leaves the first intact.
    badMark[kRawRecordSize] = 'X';
    s["bad-mark"] = badMark;
    // Delays of every sign, and records cut after their mark and after their delay.
    Bytes delays = s["kit-v1"];
    // Visits the start of each record; the delay is the signed byte after the mark. Records get 0,
    // 5, -3 and 127 in turn, with -3 stored as 253. The test on at + 1 keeps the write inside the
    // file.
    for (size_t at = 0, k = 0; at + 1 < delays.size(); at += kRawRecordSize, ++k)
        delays[at + 1] = uint8_t(std::array<int8_t, 4>{0, 5, -3, 127}[k % 4]);
    s["delays"] = delays;
    Bytes cutAfterMark(s["kit-v1"].begin(), s["kit-v1"].begin() + kRawRecordSize + 1);
    s["cut-after-mark"] = cutAfterMark;
    Bytes cutAfterDelay(s["kit-v1"].begin(), s["kit-v1"].begin() + kRawRecordSize + 2);
    s["cut-after-delay"] = cutAfterDelay;
    s["empty"] = Bytes{};
    // The scratch file lies beside the target folders, so it is removed once its bytes are in
    // memory.
    fs::remove(scratch);
    return s;
}

// Nothing separates or counts the operations: each one's kind and value must tell the reader where
// it ends.
Bytes configOps(const std::vector<Bytes>& ops) {
    Bytes out;
    for (const Bytes& op : ops) out.insert(out.end(), op.begin(), op.end());
    return out;
}

// One operation of config_input.h: a known key by its place in the list, or a free one.
Bytes configOp(ConfigOperation::Kind kind, int knownKey, char freeKey, const Bytes& value) {
    // A knownKey of -1 means that freeKey is used. The flag in this first byte tells the reader
    // which list the key byte that follows refers to.
    Bytes op{uint8_t(kind | (knownKey >= 0 ? ConfigOperation::kKnownKey : 0))};
    // Replace acts on the whole configuration, so it has no key byte and its text follows at once.
    if (kind != ConfigOperation::Replace) {
        const auto free = std::find(kFreeKeyBytes.begin(), kFreeKeyBytes.end(), uint8_t(freeKey));
        // A free key is stored as its place in kFreeKeyBytes, not as the character. One missing
        // from that list has no place to store, so the tool stops.
        if (knownKey < 0 && free == kFreeKeyBytes.end()) std::exit(1);
        op.push_back(knownKey >= 0 ? uint8_t(knownKey) : uint8_t(free - kFreeKeyBytes.begin()));
    }
    op.insert(op.end(), value.begin(), value.end());
    return op;
}

template <typename T>
Bytes valueBytes(T value) {
    // Copies the value in the machine's own byte order, with the width of T: callers name int32_t
    // for four bytes, and a double gives eight.
    Bytes out(sizeof value);
    std::memcpy(out.data(), &value, sizeof value);
    return out;
}

Bytes textBytes(const std::string& text) {
    // The length is a single byte, so a text may have at most 255 bytes; one of 300 would be
    // announced as 44. Mind this when adding keys to the long text in configExportSeeds.
    Bytes out{uint8_t(text.size())};
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

Seeds configExportSeeds() {
    using Op = ConfigOperation;
    // Turns a key's name into its place in kKnownConfigKeys, the form configOp stores. A name
    // missing from the list ends the tool. Since places are stored, reordering that list changes
    // what seeds already written mean.
    auto known = [](const char* key) {
        for (size_t i = 0; i < kKnownConfigKeys.size(); ++i)
            if (std::string(kKnownConfigKeys[i]) == key) return int(i);
        std::exit(1);
    };
    // Four settings mixed with keys of one letter, whose values cover each JSON type: numbers,
    // text, null, an array, an object and booleans.
    const std::string otherProgram = json11::dump(nlohmann::json{
        {"bCellingMode", true}, {"bDebugApp", false}, {"bLogPackLost", false}, {"bPermitHttp", true},
        {"a", 1}, {"y", "two"}, {"z", nullptr}, {"w", {1, 2}}, {"v", {{"a", 1}}}, {"u", 0.5}, {"t", false},
        {"s", ""}, {"r", -1}, {"q", 1e300}, {"p", "\u00e9"}, {"o", true}, {"n", 7}});
    // "other-program" sets a value after each replacement: over the full text, over JSON cut off
    // in the middle of a word, and over an array where an object would be usual.
    // "not-finite-and-odd-text" ends one string inside a four-byte UTF-8 character.
    return {{"every-kind",
             configOps({configOp(Op::Bool, known(configkey::kCellingMode), 0, {1}),
                        configOp(Op::Int, known(configkey::kHeadsetWindowWaitMs), 0, valueBytes<int32_t>(-1)),
                        configOp(Op::Double, -1, 'a', valueBytes(0.125)),
                        configOp(Op::String, known(configkey::kZmqBindAddress), 0, textBytes("127.0.0.1")),
                        configOp(Op::String, known(configkey::kUdpPeerAddress), 0, textBytes("10.0.0.2")),
                        configOp(Op::String, known(configkey::kFrameKey), 0, textBytes(kFrameKeyHex))})},
            {"not-finite-and-odd-text",
             configOps({configOp(Op::Double, -1, 'b', valueBytes(std::numeric_limits<double>::quiet_NaN())),
                        configOp(Op::Double, -1, 'u', valueBytes(-std::numeric_limits<double>::infinity())),
                        configOp(Op::Double, -1, '0', valueBytes(-0.0)),
                        configOp(Op::String, -1, '"', textBytes("\"\\\n\t\x01\x7f")),
                        configOp(Op::String, -1, '\xC3', textBytes("\xB6\xCB\xBF\xDA\xE2\x80\xA8\xF0\x9F\x98")),
                        configOp(Op::Bool, -1, '\x1F', {0})})},
            {"other-program",
             configOps({configOp(Op::Replace, -1, 0, textBytes(otherProgram)),
                        configOp(Op::Int, -1, 'a', valueBytes<int32_t>(2)),
                        configOp(Op::Replace, -1, 0, textBytes("{\"bCellingMode\":tru")),
                        configOp(Op::Bool, known(configkey::kDebugApp), 0, {1}),
                        configOp(Op::Replace, -1, 0, textBytes("[]")),
                        configOp(Op::String, known(configkey::kHmdLibraryPath), 0, textBytes("/nonexistent/lib.so"))})},
            {"console-off-on",
             configOps({configOp(Op::Bool, known(configkey::kConsoleOutput), 0, {0}),
                        configOp(Op::Replace, -1, 0, textBytes("")),
                        configOp(Op::Bool, known(configkey::kConsoleOutput), 0, {1})})}};
}

Seeds zmqSocketSeeds() {
    auto message = [](bool toRouter, const std::vector<Bytes>& frames) {
        // Three frames to the ROUTER, for example, give 1 | (2 << 1) = 5. The list needs 1 to 8
        // frames, because an empty one would wrap in size() - 1, and a frame may have at most 255
        // bytes to fit its length byte.
        Bytes out{uint8_t((toRouter ? 1 : 0) | ((frames.size() - 1) << 1))};
        for (const Bytes& f : frames) {
            out.push_back(uint8_t(f.size()));
            out.insert(out.end(), f.begin(), f.end());
        }
        return out;
    };
    // Messages follow each other with no count; the reader goes on until the input ends or its
    // limit of messages is reached.
    auto join = [](const std::vector<Bytes>& parts) {
        Bytes out;
        for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    Bytes m1(kZmqMessageSize, 0);
    m1[0] = kM1HapticRequest;
    frame::putU32(m1.data(), kM1DeviceOffset, 1);
    // 0x3F800000 is 1.0 as a 32-bit float; the other two parameters stay 0.
    frame::putU32(m1.data(), kM1ParameterOffsets[0], 0x3F800000);
    Bytes flagSet(kZmqMessageSize, 0), flagClear(kZmqMessageSize, 0), haptic(kZmqMessageSize, 0);
    flagSet[kFlagSetByte] = 1;
    flagClear[kFlagClearByte] = 1;
    haptic[kLeftIntensityByte] = 200;
    haptic[kRightIntensityByte] = 100;
    // A full-size message with its type in the first four bytes and zeros behind the payload. The
    // payload must fit between kPayloadOffset and the end of the message.
    auto custom = [](uint32_t type, const Bytes& payload) {
        Bytes m(kZmqMessageSize, 0);
        frame::putU32(m.data(), 0, type);
        std::copy(payload.begin(), payload.end(), m.begin() + kPayloadOffset);
        return m;
    };
    Bytes centre = custom(eSetHmdCenter, {});
    // These are floats given by their bits: 0.1 for x at offset 4 and -0.2 for y at offset 8. z at
    // offset 12 stays 0.
    frame::putU32(centre.data(), 4, 0x3DCCCCCD);
    frame::putU32(centre.data(), 8, 0xBE4CCCCD);
    Bytes heading = custom(eSetHeadingOffset, {});
    // 0.5 as a 32-bit float.
    frame::putU32(heading.data(), 4, 0x3F000000);
    const std::string text = "hello";
    // Short first frames rely on the message before them. The three bytes that end
    // "router-requests" overwrite just the start of the flagClear request, and the empty first
    // frame in "router-multi-frame" leaves the flagSet request in place, so the target expects it
    // to act again. Changing the order changes what these seeds do.
    return {{"router-requests", join({message(true, {m1}), message(true, {flagSet}), message(true, {haptic}),
                                      message(true, {flagClear}), message(true, {Bytes(3, 1)})})},
            {"router-multi-frame", join({message(true, {flagSet, m1, Bytes{}}), message(true, {Bytes{}, haptic}),
                                         message(true, {Bytes(200, 0xC8)})})},
            {"dealer-messages",
             join({message(false, {centre}), message(false, {custom(eSetCellingMode, {1})}),
                   message(false, {custom(eClientCommand, Bytes(text.begin(), text.end()))}),
                   message(false, {heading}), message(false, {custom(12345, {})}), message(false, {Bytes{1, 0}})})},
            {"dealer-odd-shapes",
             join({message(false, {Bytes{110, 0, 0, 0, 'a', 'b'}, Bytes(64, 'x')}),
                   message(false, {Bytes(100, 'y')}), message(false, {Bytes{}, centre, Bytes{}})})},
            {"both", join({message(true, {m1}), message(false, {centre}), message(true, {flagSet}),
                           message(false, {custom(eSetCellingMode, {0})})})}};
}

Seeds keloSinsSeeds() {
    auto steps = [](sim::AirHeadSettings settings, int count, bool spoil) {
        sim::AirHeadKit kit(settings);
        Bytes out;
        for (int i = 0; i < count; ++i) {
            const sim::AirHeadSample sample = kit.next();
            SinsStep step{};
            std::copy(sample.bytes.begin(), sample.bytes.end(), step.frame);
            step.imu = sample.imu;
            // Spoils every fifth step. In a run of 40 these are steps 4, 9, 14 and so on to 39,
            // eight in all, and i % 13 puts the NaN at values 4, 9, 1, 6, 11, 3, 8 and 0, a
            // different place each time.
            if (spoil && i % 5 == 4) step.imu.values[i % 13] = std::numeric_limits<float>::quiet_NaN();
            // The seed is the memory of SinsStep itself, so a change to that struct's layout means
            // the seeds have to be written again.
            const auto* bytes = reinterpret_cast<const uint8_t*>(&step);
            out.insert(out.end(), bytes, bytes + sizeof step);
        }
        return out;
    };
    // v3 keeps the default settings, and v2 differs from it in the version alone.
    sim::AirHeadSettings v3, v2, noisy;
    v2.version = 2;
    noisy.noise = sim::AirHeadNoise::realistic();
    noisy.captureOrigin = true;
    return {{"air-v3", steps(v3, 24, false)},
            {"air-v2", steps(v2, 24, false)},
            {"air-noisy-spoilt", steps(noisy, 40, true)}};
}

void writeSeeds(const fs::path& folder, const Seeds& seeds) {
    fs::create_directories(folder);
    for (const auto& [name, bytes] : seeds) {
        // A seed of the same name is replaced, while other files in the folder stay, so seeds that
        // were renamed or dropped here remain from earlier runs. An empty seed still gets its
        // file.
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
    // Resolved before prepareProcess, so a relative OUT refers to the folder the tool was started
    // in, even if the current folder changes afterwards.
    const fs::path out = fs::absolute(argv[1]);
    prepareProcess();  // the settings object below reads and writes the current folder
    writeSeeds(out / "frame_router_fuzz", frameRouterSeeds());
    writeSeeds(out / "decoder69_fuzz", decoder69Seeds());
    writeSeeds(out / "datagram_fuzz", datagramSeeds());
    writeSeeds(out / "json11_fuzz", json11Seeds());
    writeSeeds(out / "track_config_fuzz", trackConfigSeeds());
    writeSeeds(out / "port_region_fuzz", portRegionSeeds());
    // The scratch file is written before this call's own writeSeeds creates its folder. It relies
    // on the calls above having already created OUT, so this line should not become the first.
    writeSeeds(out / "replay_fuzz", replaySeeds(out / "kit.raw.tmp"));
    writeSeeds(out / "config_exports_fuzz", configExportSeeds());
    writeSeeds(out / "zmq_sockets_fuzz", zmqSocketSeeds());
    writeSeeds(out / "kelo_sins_fuzz", keloSinsSeeds());
    return 0;
}
