// From the arrival of a frame to a subscriber's receipt of the published
// record, on loopback: the library in network mode (UDP datagram in, work
// loop, decoder, region copy and PUB message out) beside a baseline that does
// only the unavoidable work (receive the same datagram, send 322 bytes on a
// ZeroMQ PUB socket, receive them). One frame in flight at a time; each
// iteration is one latency. Prints both medians and 99th percentiles and
// their ratios (the goal is a ratio below 1.2).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <zmq.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/logging.h"
#include "kelo/kelodevice.h"
#include "platform/port_manager.h"
#include "publish/zmq_context.h"
#include "publish/zmq_kelo_data.h"
#include "scratch_folders.h"
#include "support/free_ports.h"

namespace {
using Clock = std::chrono::steady_clock;
constexpr int kSamples = 20000;
constexpr int kReceiveTimeoutMs = 1000;

sockaddr_in loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// A plain 0x69 right-controller frame (the data check stays off).
std::array<uint8_t, 64> controllerFrame(uint8_t sequence) {
    std::array<uint8_t, 64> f{};
    f[0] = 0x69;
    f[1] = 1;
    f[2] = 3;
    f[4] = sequence;
    f[8] = 0x20;
    f[9] = 0x4E;
    f[12] = 0x10;
    f[13] = 0x27;
    f[35] = 80;
    return f;
}

// Sends frames to a UDP port and times each one until the subscriber has a message.
class Probe {
public:
    Probe(zmq::context_t& context, int udpPort, int pubPort)
        : m_Udp(::socket(AF_INET, SOCK_DGRAM, 0)), m_Target(loopback(udpPort)), m_Sub(context, zmq::socket_type::sub) {
        m_Sub.set(zmq::sockopt::subscribe, "");
        m_Sub.set(zmq::sockopt::linger, 0);
        m_Sub.connect(fmt::format("tcp://127.0.0.1:{}", pubPort));
    }
    ~Probe() { ::close(m_Udp); }

    // One frame through; the latency in ns, or -1 when nothing arrived.
    int64_t once() {
        const auto frame = controllerFrame(m_Sequence++);
        const auto start = Clock::now();
        ::sendto(m_Udp, frame.data(), frame.size(), 0, reinterpret_cast<const sockaddr*>(&m_Target), sizeof m_Target);
        zmq::message_t message;
        zmq::pollitem_t item{m_Sub.handle(), 0, ZMQ_POLLIN, 0};
        if (zmq::poll(&item, 1, std::chrono::milliseconds(kReceiveTimeoutMs)) <= 0) return -1;
        if (!m_Sub.recv(message, zmq::recv_flags::dontwait) || message.size() != kelo::kZmqKeloDataSize) return -1;
        const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
        // Anything else already queued would be timed as the next frame's.
        while (m_Sub.recv(message, zmq::recv_flags::dontwait)) {
        }
        return ns;
    }

    // Until the subscription stands (a PUB socket drops what it sends before).
    bool settle() {
        for (int i = 0; i < 200; ++i)
            if (once() >= 0) return true;
        return false;
    }

private:
    int m_Udp;
    sockaddr_in m_Target;
    zmq::socket_t m_Sub;
    uint8_t m_Sequence = 0;
};

// The unavoidable work alone: receive the datagram, publish 322 bytes.
class Baseline {
public:
    Baseline(zmq::context_t& context, int udpPort, int pubPort) : m_Pub(context, zmq::socket_type::pub) {
        m_Pub.set(zmq::sockopt::linger, 0);
        m_Pub.bind(fmt::format("tcp://127.0.0.1:{}", pubPort));
        m_Udp = ::socket(AF_INET, SOCK_DGRAM, 0);
        const sockaddr_in addr = loopback(udpPort);
        ::bind(m_Udp, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
        m_Thread = std::thread([this] { run(); });
    }
    ~Baseline() {
        m_Stop = true;
        m_Thread.join();
        ::close(m_Udp);
    }

private:
    void run() {
        std::array<uint8_t, 512> block{};
        kelo::ZmqKeloData record = kelo::initialZmqKeloData();
        while (!m_Stop) {
            pollfd waiting{m_Udp, POLLIN, 0};
            if (::poll(&waiting, 1, 100) <= 0) continue;
            const ssize_t n = ::recv(m_Udp, block.data(), block.size(), 0);
            if (n <= 0) continue;
            record.rightSequence = block[4];
            m_Pub.send(zmq::buffer(&record, sizeof record), zmq::send_flags::dontwait);
        }
    }

    zmq::socket_t m_Pub;
    int m_Udp = -1;
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
};

std::map<std::string, std::vector<int64_t>>& samples() {
    static std::map<std::string, std::vector<int64_t>> all;
    return all;
}

void measure(benchmark::State& state, Probe& probe, const char* name) {
    if (!probe.settle()) {
        state.SkipWithError("no publication reached the subscriber");
        return;
    }
    std::vector<int64_t>& out = samples()[name];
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

void BM_LibraryFrameToSubscriber(benchmark::State& state) {
    kelo::bench::useScratchFolders();
    kelo::log::logHandle()->set_level(spdlog::level::off);
    static const int udpPort = kelo::test::freeUdpPort();
    static const int pubPort = kelo::test::freeTcpPort();
    static bool opened = [] {
        const std::string ports = fmt::format(R"({{"ReceiveDataPort":{},"{}":{},"{}":{},"{}":{}}})", udpPort,
                                              kelo::kZmqPubPortKey, pubPort, kelo::kZmqReceivePortKey,
                                              kelo::test::freeTcpPort(), kelo::kCustomMsgPortKey, kelo::test::freeTcpPort());
        if (!kelo::writePortConfiguration(ports)) return false;
        EnableUDPDateMode("");
        OpenKeloDevice();
        kelo::log::logHandle()->set_level(spdlog::level::off);
        return GetKeloError() == 0;
    }();
    if (!opened) {
        state.SkipWithError("the library could not bind its sockets");
        return;
    }
    Probe probe(clientContext(), udpPort, pubPort);
    measure(state, probe, "library");
}

void BM_BaselineFrameToSubscriber(benchmark::State& state) {
    const int udpPort = kelo::test::freeUdpPort();
    const int pubPort = kelo::test::freeTcpPort();
    Baseline baseline(clientContext(), udpPort, pubPort);
    Probe probe(clientContext(), udpPort, pubPort);
    measure(state, probe, "baseline");
}

// Four repetitions each, so that a passing change in the machine's load shows.
BENCHMARK(BM_BaselineFrameToSubscriber)->UseManualTime()->Iterations(kSamples / 4)->Repetitions(4)
    ->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibraryFrameToSubscriber)->UseManualTime()->Iterations(kSamples / 4)->Repetitions(4)
    ->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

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

void printSummary() {
    const auto& lib = samples()["library"];
    const auto& base = samples()["baseline"];
    if (lib.empty() || base.empty()) return;
    const double libMedian = percentile(lib, 0.5), baseMedian = percentile(base, 0.5);
    const double libP99 = percentile(lib, 0.99), baseP99 = percentile(base, 0.99);
    std::printf("\nframe arrival -> subscriber receipt on loopback (%zu + %zu frames)\n", lib.size(), base.size());
    std::printf("                 median       p99\n");
    std::printf("library       %8.1f us %8.1f us\n", libMedian, libP99);
    std::printf("baseline      %8.1f us %8.1f us\n", baseMedian, baseP99);
    std::printf("ratio         %8.2f    %8.2f     (goal: below 1.2)\n", libMedian / baseMedian, libP99 / baseP99);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary();
    return 0;
}
