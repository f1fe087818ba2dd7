// Prints the accuracy of the Air head path on the virtual kit: the kit's
// frames and headset samples through the library's decoder, the published
// head against the ground truth after a warm-up (RMS and largest position
// error) and the heading offset against the kit's yaw offset. Not timed:
// these are the figures later changes are compared with.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

#include "base/client_events.h"
#include "base/logging.h"
#include "decode/kelo_zeromq.h"
#include "fusion/process_fusion.h"
#include "sim/air_head_accuracy.h"
#include "sim/air_head_kit.h"
#include "scratch_folders.h"

namespace {
using namespace kelo;
// Multiplying by this turns degrees into radians and dividing turns them back: 20 degrees become
// about 0.349 rad.
constexpr double kDegree = std::numbers::pi / 180.0;
constexpr double kPositionWarmUp = 3.0;  // s
constexpr double kHeadingWarmUp = 5.0;   // s
constexpr double kSeconds = 60.0;

// Keeps the last heading-offset message.
class LastMessagePublisher : public IRecordSink, public IClientInput {
public:
    void SetWithWindowsKeloData(const KeloData&, bool) override {}
    void SetHangCeiling(bool) override {}
    bool IsRunning() const override { return true; }
    void AddDoubleClickBits(int, uint32_t) override {}
    void SetRecenterFlag() override {}
    void SetHeadOffset(const KELOVR::KVector3&) override {}
    // Reads bytes 4 to 7 of the message as a float in host byte order, so the message must hold at
    // least 8 bytes. memcpy is used because that address need not be aligned for a float.
    bool SendDeviceMessage(const uint8_t* message) override {
        std::memcpy(&offset, message + 4, sizeof offset);
        received = true;
        return true;
    }
    bool TakeHeadingOffset(float&) override { return false; }
    float offset = 0.0f;
    // Stays false until the first message, so that the initial 0 in offset is not scored as a
    // measured heading.
    bool received = false;
};

// One complete run per call: sink, tracking, decoder, kit and meter are all new, so the rows of
// the table can be compared with each other.
sim::AirHeadAccuracy measure(const sim::AirHeadSettings& settings) {
    // The fusion state belongs to the process and not to the decoder below, so it is cleared
    // before each run.
    resetProcessFusionForTests();
    LastMessagePublisher publisher;
    ClientEvents events;
    OutboundFrames outbound;
    FixedHeadImu imu(initialNetworkImuRecord());
    TrackingState tracking(platform::SystemClock::instance(), events, publisher);
    // The publisher goes in twice, as record sink and as client input. What the decoder is given
    // is declared before it and so outlives it.
    KELO_ZeroMQ decoder({platform::SystemClock::instance(), tracking, events, publisher, publisher, imu, outbound});
    sim::AirHeadKit kit(settings);
    sim::AirHeadAccuracyMeter meter;
    // Counts simulated frames without waiting for real time: 60 s at 120 Hz are 7200 frames.
    for (int i = 0; i < int(kSeconds * sim::AirHeadKit::kFrameRateHz); ++i) {
        sim::AirHeadSample s = kit.next();
        // The headset sample must be in place before its frame is decoded, or the frame would be
        // paired with the previous one.
        imu.set(s.imu);
        decoder.DevodeData69(s.bytes.data());
        if (s.truth.time >= kPositionWarmUp)
            meter.addPosition(s.truth.headPoint, sim::trackingPointOf(tracking.GetPublishedData().head));
        // Scores the latest offset on every frame, even when no new message has come since the
        // last.
        if (s.truth.time >= kHeadingWarmUp && publisher.received)
            meter.addHeadingOffset(settings.yawOffset, publisher.offset);
    }
    return meter.result();
}
}  // namespace

int main() {
    bench::useScratchFolders();
    log::logHandle()->set_level(spdlog::level::off);
    struct Row {
        const char* name;
        uint8_t version;
        bool noisy;
        double yawOffsetDegrees;
        uint64_t seed;
    } rows[] = {{"clean, version 3 (tilted base)", 3, false, 20.0, 1},
                {"clean, version 2 (identity)", 2, false, -35.0, 1},
                {"realistic noise, drops, outliers", 3, true, 20.0, 1},
                {"realistic noise, seed 7, offset 170", 3, true, 170.0, 7}};
    std::printf("Air head on the virtual kit, %.0f s at 120 Hz through the decoder\n", kSeconds);
    std::printf("positions after %.0f s, heading offsets after %.0f s\n\n", kPositionWarmUp, kHeadingWarmUp);
    std::printf("%-38s %12s %12s %14s %14s\n", "case", "RMS pos mm", "max pos mm", "offset err deg",
                "max off deg");
    for (const Row& r : rows) {
        sim::AirHeadSettings settings;
        settings.version = r.version;
        // The kit and the meter work in radians: -35 degrees go in as about -0.611.
        settings.yawOffset = r.yawOffsetDegrees * kDegree;
        settings.seed = r.seed;
        if (r.noisy) settings.noise = sim::AirHeadNoise::realistic();
        const sim::AirHeadAccuracy a = measure(settings);
        // Metres are printed as millimetres and radians as degrees; the third figure is the last
        // heading error, not a mean.
        std::printf("%-38s %12.2f %12.2f %14.3f %14.3f\n", r.name, a.rmsPositionError * 1000.0,
                    a.maxPositionError * 1000.0, a.lastHeadingError / kDegree, a.maxHeadingError / kDegree);
    }
    // No figure is checked against a limit, so the exit code says nothing about accuracy.
    return 0;
}
