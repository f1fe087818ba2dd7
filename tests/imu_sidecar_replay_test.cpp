// An Air head recording of the virtual kit replayed through the device
// context with the library's own decoder and fusion: with the headset
// samples beside it the head follows the kit's ground truth within the
// bounds of the fusion's own end-to-end test (fusion_end_to_end_test.cpp,
// clean case); without them the headset is the level one at rest and the
// head does not follow.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <numbers>
#include <optional>
#include <vector>

#include "core/kelo_winform.h"
#include "sim/air_head_accuracy.h"
#include "sim/virtual_kit.h"
#include "support/fake_context_parts.h"
#include "support/fake_clock.h"
#include "wire/imu_sidecar_record.h"

using namespace kelo;
using namespace kelo::test;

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
