// The headset samples beside a recording: their bytes, what the recorder
// writes (the recording itself stays byte for byte what it was), what the
// replay hands back, the sidecars it refuses, and an Air head recording of
// the virtual kit replayed through the library's own decoder and fusion.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "core/kelo_winform.h"
#include "core/raw_data_file.h"
#include "sim/air_head_accuracy.h"
#include "sim/virtual_kit.h"
#include "support/fake_clock.h"
#include "support/fake_context_parts.h"
#include "support/file_bytes.h"
#include "support/log_capture.h"
#include "transport/headset_imu_sample.h"
#include "wire/imu_sidecar_record.h"

using namespace kelo;
using namespace kelo::test;
namespace fs = std::filesystem;

namespace {
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// An Air head frame (0x69, version 2, head) or a controller frame, told
// apart by seed.
Bytes frameOf(uint8_t device, uint8_t seed) {
    Bytes f(64);
    for (size_t i = 0; i < f.size(); ++i) f[i] = uint8_t(seed + i * 5);
    f[0] = 0x69;
    f[2] = 2;
    f[3] = device;
    return f;
}
Bytes airFrame(uint8_t seed) { return frameOf(1, seed); }
Bytes handFrame(uint8_t seed) { return frameOf(2, seed); }

Bytes record(const Bytes& frame) { return concat({Bytes{'W', 0}, frame}); }

HeadImuRecord sampleOf(float base) {
    HeadImuRecord r{};
    for (size_t i = 0; i < 13; ++i) r.values[i] = base + float(i) / 8.0f;
    return r;
}

Bytes bytesOf(std::span<const uint8_t> s) { return Bytes(s.begin(), s.end()); }
Bytes headerBytes() { return bytesOf(imuSidecarHeader()); }
Bytes sampleBytes(uint64_t record, uint64_t timeUs, const Bytes& frame, const HeadImuRecord& imu) {
    return bytesOf(encodeImuSidecarSample({record, timeUs, imuSidecarFrameCheck(frame), imu}));
}

// A disk that fills up after gWholeWrites writes.
std::atomic<int> gWholeWrites{0};
platform::FileOutcome fillingDiskWrite(platform::File& file, std::span<const uint8_t> bytes) {
    if (gWholeWrites > 0) {
        --gWholeWrites;
        return file.writeAll(bytes);
    }
    return {platform::FileRefusal::Failed, ENOSPC};
}
}  // namespace

// ---- the bytes ----

TEST(ImuSidecarRecord, HeaderAndSampleAreTheBytesWrittenOutByHand) {
    EXPECT_EQ(headerBytes(), (Bytes{'K', 'E', 'L', 'O', 'I', 'M', 'U', 0, 1, 0, 0, 0, 72, 0, 0, 0}));

    HeadImuRecord imu{};
    imu.values[0] = 1.0f;    // 00 00 80 3F
    imu.values[12] = -2.0f;  // 00 00 00 C0
    const ImuSidecarSample sample{0x0102030405060708ull, 0x1122334455ull, 0xA1B2C3D4u, imu};
    Bytes expected = {8, 7, 6, 5, 4, 3, 2, 1, 0x55, 0x44, 0x33, 0x22, 0x11, 0, 0, 0, 0xD4, 0xC3, 0xB2, 0xA1,
                      0, 0, 0x80, 0x3F};
    expected.resize(20 + 48, 0);
    for (uint8_t b : {0x00, 0x00, 0x00, 0xC0}) expected.push_back(b);
    const ImuSidecarSampleBytes encoded = encodeImuSidecarSample(sample);
    EXPECT_EQ(bytesOf(encoded), expected);
    const ImuSidecarSample decoded = decodeImuSidecarSample(encoded);
    EXPECT_EQ(decoded.record, sample.record);
    EXPECT_EQ(decoded.timeUs, sample.timeUs);
    EXPECT_EQ(decoded.frameCheck, sample.frameCheck);
    EXPECT_EQ(std::memcmp(&decoded.imu, &imu, sizeof imu), 0);

    // FNV-1a: the empty input is the offset basis; "a" is a known value.
    EXPECT_EQ(imuSidecarFrameCheck({}), 0x811C9DC5u);
    const uint8_t a[] = {'a'};
    EXPECT_EQ(imuSidecarFrameCheck(a), 0xE40C292Cu);
}

// ---- recording ----

// The recorder's frames: a hand frame, two Air head frames each with the
// sample it was fused with, a sample asked again without a new record (not
// written), a hand frame.
struct RecordedStream {
    std::vector<Bytes> frames{handFrame(1), airFrame(2), airFrame(3), handFrame(4)};
    Bytes expectedRecording() const {
        Bytes out;
        for (const Bytes& f : frames) out = concat({out, record(f)});
        return out;
    }
    void feed(RawDataRecorder& recorder) const {
        recorder.write(frames[0]);
        recorder.write(frames[1]);
        recorder.writeInertialSample(sampleOf(10));
        recorder.write(frames[2]);
        recorder.writeInertialSample(sampleOf(20));
        recorder.writeInertialSample(sampleOf(30));
        recorder.write(frames[3]);
    }
};

TEST(ImuSidecarRecording, SamplesGoBesideTheRecordingWithTheirRecordsAndTheRecordingStaysAsItWas) {
    const RecordedStream stream;
    RawDataRecorder recorder;
    ASSERT_TRUE(recorder.open("air.raw"));
    stream.feed(recorder);
    recorder.stop();
    EXPECT_EQ(readFile("air.raw"), stream.expectedRecording());

    const Bytes sidecar = readFile("air.raw.imu");
    ASSERT_EQ(sidecar.size(), 16u + 2 * 72);
    EXPECT_EQ(Bytes(sidecar.begin(), sidecar.begin() + 16), headerBytes());
    ImuSidecarSampleBytes first{}, second{};
    std::copy_n(sidecar.begin() + 16, 72, first.begin());
    std::copy_n(sidecar.begin() + 16 + 72, 72, second.begin());
    const ImuSidecarSample a = decodeImuSidecarSample(first), b = decodeImuSidecarSample(second);
    EXPECT_EQ(a.record, 1u);
    EXPECT_EQ(b.record, 2u);
    EXPECT_LE(a.timeUs, b.timeUs);
    EXPECT_EQ(a.frameCheck, imuSidecarFrameCheck(stream.frames[1]));
    EXPECT_EQ(b.frameCheck, imuSidecarFrameCheck(stream.frames[2]));
    const HeadImuRecord ten = sampleOf(10), twenty = sampleOf(20);
    EXPECT_EQ(std::memcmp(&a.imu, &ten, sizeof ten), 0);
    EXPECT_EQ(std::memcmp(&b.imu, &twenty, sizeof twenty), 0);

    struct stat st {};
    ASSERT_EQ(::stat("air.raw.imu", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// However the sidecar fares, the recording is the same bytes.
TEST(ImuSidecarRecording, TheRecordingIsTheSameBytesWhateverBecomesOfTheSidecar) {
    struct Case {
        const char* name;
        bool folderInTheWay;  // the sidecar's name is taken by a folder
        bool diskFull;        // at the second sample only
        const char* warning;
        size_t sidecarSize;  // 0: no sidecar file
    } cases[] = {
        {"written", false, false, nullptr, 16 + 2 * 72},
        {"a folder under the sidecar's name", true, false, "cannot write the headset samples air.raw.imu", 0},
        {"the disk full at the second sample", false, true, "headset samples write failed", 16 + 72},
    };
    const RecordedStream stream;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all("air.raw.imu");
        if (c.folderInTheWay) fs::create_directory("air.raw.imu");
        LogCapture logs;
        RawDataRecorder recorder(fillingDiskWrite);
        ASSERT_TRUE(recorder.open("air.raw"));
        gWholeWrites = 1000;
        recorder.write(stream.frames[0]);
        recorder.write(stream.frames[1]);
        recorder.writeInertialSample(sampleOf(10));
        recorder.write(stream.frames[2]);
        // Only the sample finds the disk full: the record after it goes on.
        if (c.diskFull) gWholeWrites = 0;
        recorder.writeInertialSample(sampleOf(20));
        gWholeWrites = 1000;
        recorder.write(stream.frames[3]);
        recorder.stop();
        EXPECT_EQ(readFile("air.raw"), stream.expectedRecording());
        if (c.warning) {
            EXPECT_EQ(logs.count(c.warning), 1);
        }
        if (c.sidecarSize) {
            EXPECT_EQ(fs::file_size("air.raw.imu"), c.sidecarSize);
        } else {
            EXPECT_FALSE(fs::is_regular_file("air.raw.imu"));
        }
    }
}

TEST(ImuSidecarRecording, ARecordingWithoutAirHeadFramesLeavesNoSidecarAndAnOldOneGoes) {
    writeFile("hands.raw.imu", concat({headerBytes(), sampleBytes(0, 0, handFrame(1), sampleOf(1))}));
    RawDataRecorder recorder;
    ASSERT_TRUE(recorder.open("hands.raw"));
    recorder.write(handFrame(1));
    recorder.write(handFrame(2));
    recorder.stop();
    EXPECT_EQ(readFile("hands.raw"), concat({record(handFrame(1)), record(handFrame(2))}));
    EXPECT_FALSE(fs::exists("hands.raw.imu"));
}

// In network mode the context hands the recording the sample each Air head
// frame got from the headset datagram; the replay's frames are not recorded.
TEST(ImuSidecarRecording, TheContextRecordsTheSamplesItsAirHeadFramesGot) {
    FakeContext fx;
    fx.context->EnableUDPDateMode("");
    fx.context->StartRecRawData(L"net.raw");
    std::vector<HeadImuRecord> sent;
    for (uint8_t i = 0; i < 3; ++i) {
        sent.push_back(sampleOf(float(i)));
        const NetworkImuRecord payload = NetworkImuRecord::fromSample(sent.back());
        Bytes bytes(52);
        for (size_t k = 0; k < 13; ++k) std::memcpy(bytes.data() + 4 * k, &payload.values[k], 4);
        fx.udp->push(airFrame(i), kHeadsetDatagramKind, bytes);
    }
    fx.context->openKeloDeviceNoZMQ();
    ASSERT_TRUE(waitFor([&] { return fx.decoder->calls().size() >= 3; }));
    fx.context->StopRecRawData();
    fx.context->closeKeloDevice();

    const Bytes sidecar = readFile("net.raw.imu");
    ASSERT_EQ(sidecar.size(), 16u + 3 * 72);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ImuSidecarSampleBytes bytes{};
        std::copy_n(sidecar.begin() + long(16 + 72 * i), 72, bytes.begin());
        const ImuSidecarSample s = decodeImuSidecarSample(bytes);
        EXPECT_EQ(s.record, i);
        EXPECT_EQ(s.frameCheck, imuSidecarFrameCheck(airFrame(uint8_t(i))));
        EXPECT_EQ(std::memcmp(&s.imu, &sent[i], sizeof(HeadImuRecord)), 0);
    }
}

// ---- replay ----

namespace {
// A recording of four records, the Air head frames at 1 and 2, and the
// sidecar the recorder would have written for it.
struct ReplayFixture {
    std::vector<Bytes> frames{handFrame(1), airFrame(2), airFrame(3), handFrame(4)};
    Bytes recording() const {
        Bytes out;
        for (const Bytes& f : frames) out = concat({out, record(f)});
        return out;
    }
    Bytes sample(uint64_t index, uint64_t timeUs, float base) const {
        return sampleBytes(index, timeUs, frames[index], sampleOf(base));
    }
    Bytes sidecar() const { return concat({headerBytes(), sample(1, 1000, 10), sample(2, 9000, 20)}); }
};

// What the replay hands back after each record: the base of the recorded
// sample, or -1 for none.
std::vector<float> replayedSamples(size_t records) {
    FakeClock clock;
    RawDataReplay replay(clock);
    EXPECT_TRUE(replay.open("case.raw"));
    std::vector<float> out;
    uint8_t block[kReplayBlockSize] = {};
    for (size_t i = 0; i < records; ++i) {
        EXPECT_EQ(replay.step(block), 64) << "record " << i;
        const std::optional<HeadImuRecord> s = replay.recordedInertialSample();
        out.push_back(s ? s->values[0] : -1.0f);
    }
    EXPECT_EQ(replay.step(block), RawDataReplay::kNoRecord);
    return out;
}
}  // namespace

TEST(ImuSidecarReplay, EachRecordGetsTheSampleRecordedWithItAndNoOtherAtAnyPace) {
    const ReplayFixture fx;
    writeFile("case.raw", fx.recording());
    writeFile("case.raw.imu", fx.sidecar());
    LogCapture logs;
    EXPECT_EQ(replayedSamples(4), (std::vector<float>{-1, 10, 20, -1}));
    EXPECT_EQ(logs.count("refused"), 0);

    // The kit's recordings carry real delays: the samples go by record all the same.
    Bytes paced = fx.recording();
    for (size_t r = 0; r < 4; ++r) paced[r * 66 + 1] = 100;
    writeFile("case.raw", paced);
    EXPECT_EQ(replayedSamples(4), (std::vector<float>{-1, 10, 20, -1}));

    fs::remove("case.raw.imu");
    writeFile("case.raw", fx.recording());
    EXPECT_EQ(replayedSamples(4), (std::vector<float>{-1, -1, -1, -1}));
}

TEST(ImuSidecarReplay, ASidecarThatDoesNotFitItsRecordingIsRefusedOnceAndTheReplayGoesOn) {
    const ReplayFixture fx;
    const Bytes good = fx.sidecar();
    auto with = [&](size_t at, std::initializer_list<uint8_t> patch) {
        Bytes b = good;
        std::copy(patch.begin(), patch.end(), b.begin() + long(at));
        return b;
    };
    Bytes garbage(16 + 2 * 72);
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = uint8_t(i * 37 + 11);
    ReplayFixture other;
    other.frames[1] = airFrame(99);
    struct Case {
        const char* name;
        Bytes sidecar;
        const char* reason;
        std::vector<float> samples;  // what the replay hands back
    } cases[] = {
        {"wrong magic", with(0, {'k'}), "not a headset sample file", {-1, -1, -1, -1}},
        {"garbage", garbage, "not a headset sample file", {-1, -1, -1, -1}},
        {"another version", with(8, {2}), "format version 2, this library reads 1", {-1, -1, -1, -1}},
        {"another sample size", with(12, {64}), "samples of 64 bytes, this library reads 72", {-1, -1, -1, -1}},
        {"empty", {}, "too short for its header", {-1, -1, -1, -1}},
        {"cut in a sample", Bytes(good.begin(), good.end() - 5), "its length, 155 bytes, is not a whole number of samples", {-1, -1, -1, -1}},
        {"fits: a sample for the last record", concat({good, fx.sample(3, 10000, 30)}), "", {-1, 10, 20, 30}},
        {"longer than its recording", concat({good, sampleBytes(4, 10000, handFrame(5), sampleOf(40))}),
         "it has a sample for record 4 of a recording of 4 records", {-1, -1, -1, -1}},
        {"the samples of another recording", other.sidecar(), "the sample of record 1 was not taken with its frame",
         {-1, -1, -1, -1}},
        {"other times: a sample moved to another record", concat({headerBytes(), fx.sample(1, 1000, 10),
                                                                  sampleBytes(3, 9000, fx.frames[2], sampleOf(20))}),
         "the sample of record 3 was not taken with its frame", {-1, 10, -1, -1}},
        {"other times: going back", concat({headerBytes(), fx.sample(2, 9000, 20), fx.sample(1, 1000, 10)}),
         "its samples are out of order after record 2", {-1, -1, -1, -1}},
        {"other times: the clock going back", concat({headerBytes(), fx.sample(1, 9000, 10), fx.sample(2, 1000, 20)}),
         "its samples are out of order after record 1", {-1, -1, -1, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile("case.raw", fx.recording());
        writeFile("case.raw.imu", c.sidecar);
        LogCapture logs;
        EXPECT_EQ(replayedSamples(4), c.samples);
        if (*c.reason) {
            EXPECT_EQ(logs.count("headset samples case.raw.imu refused: " + std::string(c.reason)), 1);
            EXPECT_EQ(logs.count("the replay goes on without them"), 1);
        } else {
            EXPECT_EQ(logs.count("refused"), 0);
        }
    }
}

TEST(ImuSidecarReplay, WhatIsNotARegularFileIsRefusedAtOnce) {
    const ReplayFixture fx;
    writeFile("case.raw", fx.recording());
    ASSERT_EQ(::mkfifo("case.raw.imu", 0600), 0);
    LogCapture logs;
    EXPECT_EQ(replayedSamples(4), (std::vector<float>{-1, -1, -1, -1}));
    EXPECT_EQ(logs.count("headset samples case.raw.imu refused: not a regular file"), 1);
}

// The file link hands the fusion the recorded sample through the hold every
// source passes, and the resting headset where there is none.
TEST(ImuSidecarReplay, TheContextHandsTheAirHeadFramesTheirRecordedSamples) {
    const ReplayFixture fx;
    writeFile("case.raw", fx.recording());
    HeadImuRecord broken = sampleOf(20);
    broken.values[4] = std::numeric_limits<float>::quiet_NaN();
    writeFile("case.raw.imu", concat({headerBytes(), fx.sample(1, 1000, 10),
                                      sampleBytes(2, 9000, fx.frames[2], broken)}));
    FakeClock clock;
    FakeContext context(&clock);
    context.context->EnalebFileDataMode(L"case.raw");
    context.context->openKeloDeviceNoZMQ();
    ASSERT_TRUE(waitFor([&] { return context.decoder->calls().size() >= 4; }));
    context.context->closeKeloDevice();
    const auto calls = context.decoder->calls();
    ASSERT_EQ(calls.size(), 4u);
    const HeadImuRecord resting = restingImuSample();
    EXPECT_EQ(std::memcmp(&calls[0].imu, &resting, sizeof resting), 0);
    const HeadImuRecord ten = sampleOf(10);
    EXPECT_EQ(std::memcmp(&calls[1].imu, &ten, sizeof ten), 0);
    // The rate vector that is not finite is held at the last usable one.
    HeadImuRecord held = sampleOf(20);
    for (size_t i = 3; i < 6; ++i) held.values[i] = ten.values[i];
    EXPECT_EQ(std::memcmp(&calls[2].imu, &held, sizeof held), 0);
    // No sample for record 3: the headset at rest again.
    EXPECT_EQ(std::memcmp(&calls[3].imu, &resting, sizeof resting), 0);
}

// ---- an Air head recording of the kit, end to end ----

// With the headset samples beside it the head follows the kit's ground truth
// within the bounds of the fusion's own end-to-end test
// (fusion_end_to_end_test.cpp, clean case); without them the headset is the
// level one at rest and the head does not follow.

namespace {
constexpr double kDegree = std::numbers::pi / 180.0;
constexpr double kYawOffset = 20.0 * kDegree;
constexpr double kSeconds = 20.0;
constexpr double kPositionWarmUp = 3.0;
constexpr double kHeadingWarmUp = 5.0;
// The clean case of the fusion's end-to-end test.
constexpr double kRmsBound = 0.012;
constexpr double kMaxBound = 0.02;
constexpr double kHeadingBound = 0.5 * kDegree;

// The published head after every record, in the order of the records.
class HeadListener final : public RecordingListener {
public:
    void OnNewData(KeloData* record) override {
        std::lock_guard lock(m_Mutex);
        m_Heads.push_back(record->head);
        ++count;
    }
    std::vector<HeadData> heads() const {
        std::lock_guard lock(m_Mutex);
        return m_Heads;
    }
    std::atomic<size_t> count{0};

private:
    mutable std::mutex m_Mutex;
    std::vector<HeadData> m_Heads;
};

struct ReplayOutcome {
    std::vector<HeadData> heads;     // one per record
    std::vector<float> headingOffsets;  // one per Air head frame fused
};

// The library's own decoder and fusion behind fakes of the transports; the
// clock moves when the replay waits, so the kit's pace costs no real time.
ReplayOutcome replayThroughTheContext(const std::string& path, size_t records) {
    FakeClock clock;
    FakeZmq* zmq = nullptr;
    ContextParts parts = defaultContextParts();
    parts.clock = &clock;
    parts.makeUsb = [] { return std::make_shared<FakeUsbDev>(); };
    parts.makeUdp = [] { return std::make_unique<FakeUdp>(); };
    parts.makeZmq = [&](ClientEvents& events) {
        auto p = std::make_unique<FakeZmq>(events);
        zmq = p.get();
        return p;
    };
    parts.makeCommandGate = nullptr;
    KELO_WinForm context(std::move(parts));
    HeadListener listener;
    context.SetDeviceEventListener(&listener);
    const std::wstring widePath(path.begin(), path.end());
    context.EnalebFileDataMode(widePath.c_str());
    context.openKeloDeviceNoZMQ();
    EXPECT_TRUE(waitFor([&] { return listener.count >= records; }, 60000)) << listener.count;
    context.closeKeloDevice();
    ReplayOutcome out;
    out.heads = listener.heads();
    for (const auto& message : zmq->fakePublisher.deviceMessages) {
        float offset;
        std::memcpy(&offset, message.data() + 4, sizeof offset);
        out.headingOffsets.push_back(offset);
    }
    return out;
}

sim::KitSettings airHeadKit() {
    sim::KitSettings settings;
    sim::AirHeadSettings air;
    air.yawOffset = kYawOffset;
    settings.airHead = air;
    return settings;
}

struct KitRecording {
    std::vector<sim::KitFrame> frames;
};

KitRecording recordTheKit(const std::string& path) {
    sim::VirtualKit recorded(airHeadKit());
    EXPECT_TRUE(sim::writeKitRawDataFile(path, recorded, kSeconds));
    sim::VirtualKit reference(airHeadKit());
    return {reference.run(kSeconds)};
}

sim::AirHeadAccuracy accuracyOf(const KitRecording& kit, const ReplayOutcome& replay) {
    sim::AirHeadAccuracyMeter meter;
    size_t airFrames = 0;
    for (size_t i = 0; i < kit.frames.size() && i < replay.heads.size(); ++i) {
        const sim::KitFrame& frame = kit.frames[i];
        if (!frame.air) continue;
        if (frame.air->truth.time >= kPositionWarmUp)
            meter.addPosition(frame.air->truth.headPoint, sim::trackingPointOf(replay.heads[i]));
        if (frame.air->truth.time >= kHeadingWarmUp && airFrames < replay.headingOffsets.size())
            meter.addHeadingOffset(kYawOffset, replay.headingOffsets[airFrames]);
        ++airFrames;
    }
    return meter.result();
}
}  // namespace

TEST(AirHeadReplay, WithItsHeadsetSamplesTheHeadFollowsTheKitsGroundTruth) {
    const KitRecording kit = recordTheKit("air.raw");
    ASSERT_TRUE(std::filesystem::is_regular_file(imuSidecarPath("air.raw")));
    const ReplayOutcome replay = replayThroughTheContext("air.raw", kit.frames.size());
    ASSERT_EQ(replay.heads.size(), kit.frames.size());
    const sim::AirHeadAccuracy a = accuracyOf(kit, replay);
    ASSERT_GT(a.positions, 1000u);
    EXPECT_LT(a.rmsPositionError, kRmsBound);
    EXPECT_LT(a.maxPositionError, kMaxBound);
    ASSERT_GT(a.headings, 1000u);
    EXPECT_LT(a.maxHeadingError, kHeadingBound) << "last " << a.lastHeadingError / kDegree << " deg";
}

TEST(AirHeadReplay, WithoutHeadsetSamplesTheHeadIsTheLevelHeadsetAtRest) {
    const KitRecording kit = recordTheKit("air.raw");
    std::filesystem::remove(imuSidecarPath("air.raw"));
    const ReplayOutcome replay = replayThroughTheContext("air.raw", kit.frames.size());
    ASSERT_EQ(replay.heads.size(), kit.frames.size());
    // The rotation is the resting headset's, whatever the kit's head did;
    // once the fusion's stillness test holds the fix back (docs/imu.md) the
    // head stays where it is.
    std::optional<KELOVR::KVector3> held;
    for (size_t i = 0; i < kit.frames.size(); ++i) {
        if (!kit.frames[i].air) continue;
        const KELOVR::KQuaternion& r = replay.heads[i].rotation;
        ASSERT_FLOAT_EQ(r.w, 1.0f) << "record " << i;
        ASSERT_FLOAT_EQ(r.x, 0.0f);
        ASSERT_FLOAT_EQ(r.y, 0.0f);
        ASSERT_FLOAT_EQ(r.z, 0.0f);
        if (kit.frames[i].air->truth.time < kPositionWarmUp) continue;
        const KELOVR::KVector3& p = replay.heads[i].position;
        if (!held) held = p;
        ASSERT_EQ(p.x, held->x) << "record " << i;
        ASSERT_EQ(p.y, held->y) << "record " << i;
        ASSERT_EQ(p.z, held->z) << "record " << i;
    }
    const sim::AirHeadAccuracy a = accuracyOf(kit, replay);
    ASSERT_GT(a.positions, 1000u);
    EXPECT_GT(a.rmsPositionError, 10 * kRmsBound);
}
