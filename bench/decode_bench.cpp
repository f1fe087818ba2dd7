// One enciphered 0x69 controller frame through decipher, CRC check, decoding
// and publication into the published record, with a publisher that does
// nothing: the decoder's own cost per frame.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>

#include "base/logging.h"
#include "wire/crc8.h"
#include "base/client_events.h"
#include "decode/outbound_frames.h"
#include "decode/tracking_state.h"
#include "decode/kelo_zeromq.h"
#include "wire/xxtea.h"
#include "publish/publisher.h"
#include "scratch_folders.h"

namespace {

class NoOpPublisher : public kelo::IPublisher {
public:
    void SetWithWindowsKeloData(const KeloData& record, bool) override { benchmark::DoNotOptimize(&record); }
    void SetHangCeiling(bool) override {}
    bool IsRunning() const override { return true; }
    void AddDoubleClickBits(int, uint32_t) override {}
    void SetRecenterFlag() override {}
    void SetHeadOffset(const KELOVR::KVector3&) override {}
    bool SendDeviceMessage(const uint8_t*) override { return false; }
    bool TakeHeadingOffset(float&) override { return false; }
};

void BM_ControllerFrame69(benchmark::State& state) {
    kelo::bench::useScratchFolders();
    kelo::log::logHandle()->set_level(spdlog::level::off);
    // No "sFrameKey" here: the bench must not touch the user's settings, and
    // the cipher costs the same with the all-zero key.
    NoOpPublisher publisher;
    kelo::ClientEvents events;
    kelo::OutboundFrames outbound;
    kelo::TrackingState tracking(kelo::platform::SystemClock::instance(), events, publisher);
    kelo::KELO_ZeroMQ decoder(tracking, events, publisher, outbound);
    kelo::FixedHeadImu imu(kelo::initialNetworkImuRecord());
    decoder.EnableDataCheck(true);

    std::array<uint8_t, 64> plain{};
    plain[0] = 0x69;
    plain[1] = 1;
    plain[2] = 3;
    plain[8] = 0x20;   // 2 m in front of the base station
    plain[9] = 0x4E;
    plain[12] = 0x10;  // w = 1
    plain[13] = 0x27;
    plain[35] = 80;
    // A running sequence number, as a live controller sends it.
    std::array<std::array<uint8_t, 64>, 256> wire;
    for (size_t i = 0; i < wire.size(); ++i) {
        wire[i] = plain;
        wire[i][4] = uint8_t(i);
        kelo::sealFrame(wire[i].data());
        kelo::xxtea::encipherFrame(wire[i].data() + 2, kelo::xxtea::Key{});
    }

    std::array<uint8_t, 64> frame;
    uint8_t sequence = 0;
    for (auto _ : state) {
        frame = wire[sequence++];
        decoder.DevodeData69(frame.data(), imu);
        benchmark::ClobberMemory();
    }
    if (tracking.GetPublishedData().rightHand.battery != 80) state.SkipWithError("frame was not decoded");
    state.SetItemsProcessed(state.iterations());
    state.counters["ns_per_frame"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ControllerFrame69);

}  // namespace

BENCHMARK_MAIN();
