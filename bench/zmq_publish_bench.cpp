// From the arrival of a frame to a subscriber's receipt of the published
// record, on loopback: the library in network mode (UDP datagram in, work
// loop, decoder, region copy and PUB message out) beside a baseline that does
// only the unavoidable work (receive the same datagram, send 322 bytes on a
// ZeroMQ PUB socket, receive them). One frame in flight at a time; each
// iteration is one latency. The two run in alternating batches, baseline then
// library, so that a change in the machine's load meets both alike; the
// first pair is discarded. Prints both medians and 99th percentiles and the
// ratios of the pairs (the goal is a ratio below 1.2).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/logging.h"
#include "frame_latency.h"
#include "kelo/kelodevice.h"
#include "platform/port_manager.h"
#include "publish/zmq_context.h"
#include "scratch_folders.h"
#include "support/free_ports.h"

namespace {
constexpr int kSamples = 20000;
// Batches of each side; the first of each is discarded.
constexpr int kBatches = 9;

struct Side {
    std::vector<std::vector<int64_t>> batches = std::vector<std::vector<int64_t>>(kBatches);
};

Side& side(bool library) {
    static Side sides[2];
    return sides[library ? 1 : 0];
}

void measure(benchmark::State& state, kelo::bench::LatencyProbe& probe, std::vector<int64_t>& out) {
    for (auto _ : state) {
        const int64_t ns = probe.once();
        if (ns < 0) {
            state.SkipWithError("a publication was lost");
            return;
        }
        out.push_back(ns);
        state.SetIterationTime(double(ns) * 1e-9);
    }
}

zmq::context_t& clientContext() {
    static zmq::context_t context;
    return context;
}

// The library opened once in network mode, with its probe; null when it could not bind.
kelo::bench::LatencyProbe* libraryProbe() {
    static std::unique_ptr<kelo::bench::LatencyProbe> probe = []() -> std::unique_ptr<kelo::bench::LatencyProbe> {
        kelo::bench::useScratchFolders();
        kelo::log::logHandle()->set_level(spdlog::level::off);
        const int udpPort = kelo::test::freeUdpPort();
        const int pubPort = kelo::test::freeTcpPort();
        const std::string ports = fmt::format(R"({{"ReceiveDataPort":{},"{}":{},"{}":{},"{}":{}}})", udpPort,
                                              kelo::kZmqPubPortKey, pubPort, kelo::kZmqReceivePortKey,
                                              kelo::test::freeTcpPort(), kelo::kCustomMsgPortKey, kelo::test::freeTcpPort());
        if (!kelo::writePortConfiguration(ports)) return nullptr;
        EnableUDPDateMode("");
        OpenKeloDevice();
        kelo::log::logHandle()->set_level(spdlog::level::off);
        if (GetKeloError() != 0) return nullptr;
        auto p = std::make_unique<kelo::bench::LatencyProbe>(clientContext(), udpPort, pubPort);
        return p->settle() ? std::move(p) : nullptr;
    }();
    return probe.get();
}

kelo::bench::LatencyProbe* baselineProbe() {
    static const int udpPort = kelo::test::freeUdpPort();
    static const int pubPort = kelo::test::freeTcpPort();
    static kelo::bench::LatencyBaseline baseline(clientContext(), udpPort, pubPort);
    static std::unique_ptr<kelo::bench::LatencyProbe> probe = [] {
        auto p = std::make_unique<kelo::bench::LatencyProbe>(clientContext(), udpPort, pubPort);
        return p->settle() ? std::move(p) : nullptr;
    }();
    return probe.get();
}

void frameToSubscriber(benchmark::State& state, bool library, int batch) {
    kelo::bench::LatencyProbe* probe = library ? libraryProbe() : baselineProbe();
    if (!probe) {
        state.SkipWithError(library ? "the library could not bind its sockets or publish"
                                    : "no publication reached the subscriber");
        return;
    }
    measure(state, *probe, side(library).batches[size_t(batch)]);
}

// Baseline and library batches in turn.
void registerFrameToSubscriber() {
    for (int batch = 0; batch < kBatches; ++batch)
        for (bool library : {false, true})
            benchmark::RegisterBenchmark(
                fmt::format("{}FrameToSubscriber/batch:{}", library ? "BM_Library" : "BM_Baseline", batch).c_str(),
                [library, batch](benchmark::State& state) { frameToSubscriber(state, library, batch); })
                ->UseManualTime()
                ->Iterations(kSamples / kBatches)
                ->Unit(benchmark::kMicrosecond);
}

// The publisher's own share of the library's path: build, region copy with its
// pulse, and the PUB send (no subscriber), per record.
void BM_OnePublication(benchmark::State& state) {
    kelo::bench::useScratchFolders();
    kelo::log::logHandle()->set_level(spdlog::level::off);
    struct NoCommands final : kelo::IDeviceCommands {
        void triggerHapticPulse(int, int) override {}
        void triggerHapticPulseM1(int, float, float, float) override {}
    } commands;
    kelo::ClientEvents events;
    kelo::ZMQContext publisher(events, commands);
    const std::string ports =
        fmt::format(R"({{"{}":{},"{}":{},"{}":{}}})", kelo::kZmqPubPortKey, kelo::test::freeTcpPort(),
                    kelo::kZmqReceivePortKey, kelo::test::freeTcpPort(), kelo::kCustomMsgPortKey, kelo::test::freeTcpPort());
    if (!kelo::writePortConfiguration(ports) || publisher.initZMQ() != kelo::ZmqInit::Ok) {
        state.SkipWithError("the sockets could not be bound");
        return;
    }
    publisher.StartZmqWork();
    KeloData record{};
    for (auto _ : state) {
        ++record.rightHand.sequence;
        publisher.SetWithWindowsKeloData(record, false);
    }
    state.counters["ns_per_record"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_OnePublication);

double percentile(std::vector<int64_t> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t at = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return double(v[at]) / 1000.0;
}

double medianOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

void printSummary() {
    std::vector<int64_t> lib, base;
    std::vector<double> medianRatios, p99Ratios;
    for (int batch = 1; batch < kBatches; ++batch) {
        const auto& l = side(true).batches[size_t(batch)];
        const auto& b = side(false).batches[size_t(batch)];
        if (l.empty() || b.empty()) continue;
        lib.insert(lib.end(), l.begin(), l.end());
        base.insert(base.end(), b.begin(), b.end());
        medianRatios.push_back(percentile(l, 0.5) / percentile(b, 0.5));
        p99Ratios.push_back(percentile(l, 0.99) / percentile(b, 0.99));
    }
    if (medianRatios.empty()) return;
    std::printf("\nframe arrival -> subscriber receipt on loopback (%zu + %zu frames in %zu pairs of batches)\n",
                lib.size(), base.size(), medianRatios.size());
    std::printf("                 median       p99\n");
    std::printf("library       %8.1f us %8.1f us\n", percentile(lib, 0.5), percentile(lib, 0.99));
    std::printf("baseline      %8.1f us %8.1f us\n", percentile(base, 0.5), percentile(base, 0.99));
    std::printf("ratio, pairs  %8.2f    %8.2f     median of the pairs (goal: below 1.2)\n", medianOf(medianRatios),
                medianOf(p99Ratios));
    std::printf("              %8.2f    %8.2f     lowest pair\n",
                *std::min_element(medianRatios.begin(), medianRatios.end()),
                *std::min_element(p99Ratios.begin(), p99Ratios.end()));
}

}  // namespace

int main(int argc, char** argv) {
    registerFrameToSubscriber();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary();
    return 0;
}
