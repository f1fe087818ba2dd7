// One frame through the device context's entries, as a transport hands it
// over: DisPatchData (the dispatch lock, the recording check, the routing,
// the decoder and the events of the frame) without a listener and with one
// that takes OnNewData, a device notice with its OnDevCmd, and the USB read
// thread's entry onLibUsbNewData. The publisher is not started, so what is
// measured is the context's share and the decoder's.
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "base/logging.h"
#include "core/kelo_winform.h"
#include "platform/log_files.h"
#include "scratch_folders.h"

namespace {
using Frame = std::array<uint8_t, 64>;

// A plain 0x69 right-controller frame (the data check stays off), with a
// running sequence number as a live controller sends it.
std::array<Frame, 256> controllerFrames() {
    std::array<Frame, 256> frames{};
    for (size_t i = 0; i < frames.size(); ++i) {
        Frame& f = frames[i];
        f[0] = 0x69;
        f[1] = 1;
        f[2] = 3;
        f[4] = uint8_t(i);
        f[8] = 0x20;  // 2 m in front of the base station
        f[9] = 0x4E;
        f[12] = 0x10;  // w = 1
        f[13] = 0x27;
        f[35] = 80;
    }
    return frames;
}

class CountingListener final : public IKeloDeviceEvent {
public:
    void OnKeloDriverStarted() override {}
    void OnKeloDriverFinished() override {}
    void OnNewData(KeloData* record) override {
        benchmark::DoNotOptimize(record->rightHand.battery);
        ++events;
    }
    void OnDeviceInfo(unsigned, bool) override {}
    void OnDevCmd(int, unsigned char* frame) override {
        benchmark::DoNotOptimize(frame[0]);
        ++events;
    }
    void OnCmdSetResult(int, bool, unsigned char*) override {}
    std::atomic<int64_t> events{0};
};

// A context of the production parts, nothing opened, the log off.
std::unique_ptr<kelo::KELO_WinForm> quietContext() {
    kelo::bench::useScratchFolders();
    kelo::log::installDeviceLogger(kelo::platform::logFileEventHandlers());
    kelo::log::logHandle()->set_level(spdlog::level::off);
    return std::make_unique<kelo::KELO_WinForm>(kelo::defaultContextParts());
}

// Hands one frame to the context per iteration (enter), with a listener
// installed when listening, which must hear every frame once.
template <typename Enter>
void perFrame(benchmark::State& state, bool listening, Enter&& enter) {
    auto context = quietContext();
    CountingListener listener;
    if (listening) context->SetDeviceEventListener(&listener);
    // The first report after a pause prints its interval; that one is not timed.
    enter(*context);
    const int64_t before = listener.events;
    for (auto _ : state) {
        enter(*context);
        benchmark::ClobberMemory();
    }
    context->SetDeviceEventListener(nullptr);
    if (listening && listener.events - before != int64_t(state.iterations())) {
        state.SkipWithError("the listener did not hear every frame once");
    }
    // Without a listener only controller frames are handed in.
    if (!listening && context->GetData().rightHand.battery != 80) state.SkipWithError("frame was not decoded");
    state.SetItemsProcessed(state.iterations());
    state.counters["ns_per_frame"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

const auto kFrames = controllerFrames();

// The next controller frame, its sequence number running on.
const uint8_t* nextFrame() {
    static uint8_t sequence = 0;
    return kFrames[sequence++].data();
}

void BM_DispatchFrame69(benchmark::State& state) {
    perFrame(state, false, [](kelo::KELO_WinForm& context) { context.DisPatchData(nextFrame(), 64); });
}
BENCHMARK(BM_DispatchFrame69);

void BM_DispatchFrame69OnNewData(benchmark::State& state) {
    perFrame(state, true, [](kelo::KELO_WinForm& context) { context.DisPatchData(nextFrame(), 64); });
}
BENCHMARK(BM_DispatchFrame69OnNewData);

void BM_DispatchNoticeOnDevCmd(benchmark::State& state) {
    const Frame notice{0xC1};
    perFrame(state, true, [&](kelo::KELO_WinForm& context) { context.DisPatchData(notice.data(), notice.size()); });
}
BENCHMARK(BM_DispatchNoticeOnDevCmd);

void BM_UsbEntryOnNewData(benchmark::State& state) {
    perFrame(state, true, [](kelo::KELO_WinForm& context) { context.onLibUsbNewData(nextFrame()); });
}
BENCHMARK(BM_UsbEntryOnNewData);

}  // namespace

BENCHMARK_MAIN();
