// The soak: frames of every kind through the whole library at full speed,
// on a receiver of the fake HID layer and over a real UDP socket, with
// faults at random: bad check bytes, cut, tiny and oversized datagrams,
// mode switches, ZeroMQ subscribers that come and go (some never read) and
// ZeroMQ reopened. The frames go in batches, each closed by a marker notice
// the soak waits for, and after every batch every counter adds up: frames
// in = published + replies + notices + each drop with its reason. Resident
// memory is taken after the warm-up and at the end.
//
//   KELO_SOAK_FRAMES   frames to send (default 10 million)
//   KELO_SOAK_SECONDS  run this long instead (scripts/soak.sh 3600: an hour)
//   KELO_SOAK_SEED     the random mix and faults (default 23)
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <zmq.hpp>

#include "core/kelo_winform.h"
#include "kelo/kelodevice.h"
#include "soak/soak_stream.h"
#include "support/export_steps.h"
#include "support/loopback_sender.h"

using namespace kelo;
using namespace kelo::test;
using kelo::soak::Item;
using kelo::soak::SoakStream;

namespace {
constexpr uint64_t kDefaultFrames = 10'000'000;
constexpr uint64_t kDefaultSeed = 23;
constexpr uint64_t kWarmUpFrames = 200'000;
// A batch of datagrams fits the socket's receive buffer many times over, so
// the kernel has no reason to drop one; the fake receiver's queue has no limit.
constexpr int kUsbBatch = 512;
constexpr int kUdpBatch = 64;
// Between batches, one in so many (the seed decides which); the mode changes
// once in about so many frames, whichever the link.
constexpr double kFramesPerMode = 150'000;
constexpr double kReopenChance = 1.0 / 8000;
constexpr double kChurnChance = 1.0 / 20;
constexpr size_t kMostSubscribers = 6;
// A marker lost by the kernel is sent again after this (the batch's count
// then says what was lost, and /proc/net/udp says the kernel dropped it).
constexpr auto kMarkerResend = std::chrono::seconds(2);
constexpr int kMarkerTries = 5;
// Growth past the warm-up that is not a leak: the queues of subscribers
// that never read (each up to its high-water mark) and the heap those leave
// fragmented as they come and go, which a loaded machine makes larger (8.2 MB
// seen in one run). A leak of one allocation a frame costs at least 32 bytes
// of heap, over 300 MB in ten million frames, far past this.
constexpr double kMostGrowthMb = 24.0;
// Under a sanitizer its own memory comes and goes with the load.
#ifdef KELO_SOAK_NO_MEMORY_BOUND
constexpr bool kMemoryBound = false;
#else
constexpr bool kMemoryBound = true;
#endif
// The resident memory is printed every so many frames, for the trend of a long run.
constexpr uint64_t kMemoryEvery = 1'000'000;

uint64_t setting(const char* name, uint64_t fallback) {
    const char* text = std::getenv(name);
    return text && *text ? std::strtoull(text, nullptr, 10) : fallback;
}

double residentMb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return 0.0;
}

// Datagrams the kernel dropped at the library's socket (port bound on any
// address), from /proc/net/udp: its last column.
uint64_t kernelDrops(int port) {
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line);
    char local[32];
    std::snprintf(local, sizeof local, ":%04X", unsigned(port));
    uint64_t drops = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, address, field;
        fields >> slot >> address;
        if (address.size() < 5 || address.compare(address.size() - 5, 5, local) != 0) continue;
        std::string last;
        while (fields >> field) last = field;
        drops += std::strtoull(last.c_str(), nullptr, 10);
    }
    return drops;
}

// What the callbacks heard.
struct Heard {
    std::array<std::atomic<uint64_t>, soak::eOutcomes> outcomes{};
    std::mutex mutex;
    std::condition_variable markerSeen;
    int64_t marker = -1;  // under mutex
};
// Outlives the test: a callback may still come while a failed test unwinds.
Heard gHeard;

void onNewData(KeloData*) { gHeard.outcomes[soak::ePublished].fetch_add(1, std::memory_order_relaxed); }
void onSettingResult(int, bool, unsigned char*) {
    gHeard.outcomes[soak::eSettingResult].fetch_add(1, std::memory_order_relaxed);
}
void onNotice(int, unsigned char* frame) {
    const int64_t number = SoakStream::markerNumber(frame);
    if (number < 0) {
        gHeard.outcomes[soak::eNotice].fetch_add(1, std::memory_order_relaxed);
        return;
    }
    std::lock_guard<std::mutex> lock(gHeard.mutex);
    gHeard.marker = std::max(gHeard.marker, number);
    gHeard.markerSeen.notify_all();
}

// The counts as the library and its callbacks have them.
std::array<uint64_t, soak::eOutcomes> counted() {
    std::array<uint64_t, soak::eOutcomes> c{};
    for (size_t i = 0; i < c.size(); ++i) c[i] = gHeard.outcomes[i].load();
    KeloLinkCounters links{};
    KeloGetLinkCounters(&links);
    c[soak::eCrcDrop] = links.crcDrops;
    const UdpLinkState udp = KELO_WinForm::getInstance()->udpLinkState();
    c[soak::eShortDatagram] = udp.shortDatagrams;
    c[soak::eUnknownDatagram] = udp.unknownDatagrams;
    c[soak::eLongDatagram] = udp.longDatagrams;
    return c;
}

// Subscribers that come and go; one reads and counts every message it gets.
class Subscribers {
public:
    explicit Subscribers(int port) : m_Endpoint(loopbackEndpoint(port)), m_Reader([this] { read(); }) {}
    ~Subscribers() {
        m_Done = true;
        m_Reader.join();
    }
    // Opens one that never reads, or closes the oldest.
    void churn(bool open) {
        if (open && m_Idle.size() < kMostSubscribers) {
            m_Idle.emplace_back(m_Context, zmq::socket_type::sub);
            m_Idle.back().set(zmq::sockopt::linger, 0);
            m_Idle.back().set(zmq::sockopt::subscribe, "");
            m_Idle.back().connect(m_Endpoint);
        } else if (!m_Idle.empty()) {
            m_Idle.pop_front();
        }
        ++m_Churns;
    }
    uint64_t received() const { return m_Received.load(); }
    uint64_t churns() const { return m_Churns; }

private:
    void read() {
        zmq::socket_t sub(m_Context, zmq::socket_type::sub);
        sub.set(zmq::sockopt::subscribe, "");
        sub.set(zmq::sockopt::rcvtimeo, 100);
        sub.connect(m_Endpoint);
        while (!m_Done.load()) {
            zmq::message_t message;
            if (sub.recv(message)) m_Received.fetch_add(1, std::memory_order_relaxed);
        }
    }

    zmq::context_t m_Context;
    const std::string m_Endpoint;
    std::deque<zmq::socket_t> m_Idle;
    uint64_t m_Churns = 0;
    std::atomic<uint64_t> m_Received{0};
    std::atomic<bool> m_Done{false};
    std::thread m_Reader;
};

struct Totals {
    std::array<uint64_t, soak::eKinds> sent{};
    std::array<uint64_t, soak::eOutcomes> expected{};
    uint64_t frames = 0, faults = 0, batches = 0, kernelDrops = 0, modeSwitches = 0, reopens = 0;
};
}  // namespace

TEST(PipelineSoak, FramesOfEveryKindWithFaultsAndEveryCounterAddsUp) {
    const uint64_t frames = setting("KELO_SOAK_FRAMES", kDefaultFrames);
    const uint64_t seconds = setting("KELO_SOAK_SECONDS", 0);
    const uint64_t seed = setting("KELO_SOAK_SEED", kDefaultSeed);
    Heard& heard = gHeard;
    const ContextPorts ports = configureContextPorts();
    EnableDataCheck(true);
    RegisterCallBack(eOnNewData, KELO_CALLBACK(onNewData));
    RegisterCallBack(eOnCmdSetResult, KELO_CALLBACK(onSettingResult));
    RegisterCallBack(eOnDevCmd, KELO_CALLBACK(onNotice));
    OpenKeloDevice();
    ASSERT_EQ(GetKeloError(), KVR_ERROR_NONE);
    const double openedMb = residentMb();

    FakeReceiver receiver;
    // A report reaches the devices open at the time it is queued.
    ASSERT_TRUE(waitUntil([&] { return receiver.backend().openDevices(receiver.path()) > 0; }));
    LoopbackSender bridge(ports.udp);
    Subscribers subscribers(ports.zmq.pub);
    SoakStream stream(seed);
    sim::SimRandom& random = stream.random();
    Totals totals;
    bool network = false;
    uint64_t dropsBefore = 0;  // the kernel's count at the socket when the batch began
    double warmMb = 0.0;
    const auto started = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(); };
    auto send = [&](const uint8_t* bytes, size_t length) {
        if (network) {
            bridge.send(bytes, length);
        } else {
            UsbReport report{};
            std::memcpy(report.data(), bytes, std::min(length, report.size()));
            receiver.backend().pushReport(receiver.path(), report);
        }
    };

    std::array<uint64_t, soak::eOutcomes> before = counted();
    while (seconds ? elapsed() < double(seconds) : totals.frames < frames) {
        // Between batches: nothing is in flight.
        if (random.chance(double(network ? kUdpBatch : kUsbBatch) / kFramesPerMode)) {
            if (network) {
                EnableUsbDataMode();
            } else {
                EnableUDPDateMode("");
                dropsBefore = kernelDrops(ports.udp);
            }
            network = !network;
            ++totals.modeSwitches;
        }
        if (random.chance(kReopenChance)) {
            CloseKeloDevice();
            OpenKeloDevice();
            ++totals.reopens;
        }
        if (random.chance(kChurnChance)) subscribers.churn(random.chance(0.5));

        std::array<uint64_t, soak::eOutcomes> want{};
        const int batch = network ? kUdpBatch : kUsbBatch;
        for (int i = 0; i < batch; ++i) {
            const Item item = stream.next(network);
            send(item.bytes, item.length);
            ++want[item.outcome];
            ++totals.sent[item.kind];
            if (soak::isFault(item.kind)) ++totals.faults;
        }
        totals.frames += uint64_t(batch);
        const uint32_t number = uint32_t(++totals.batches);
        const std::vector<uint8_t> marker = stream.marker(number);
        bool seen = false;
        int sends = 0;
        while (!seen && sends < kMarkerTries) {
            send(marker.data(), marker.size());
            ++sends;
            std::unique_lock<std::mutex> lock(heard.mutex);
            seen = heard.markerSeen.wait_for(lock, kMarkerResend, [&] { return heard.marker >= int64_t(number); });
        }
        ASSERT_TRUE(seen) << "batch " << number << ": its marker never came back";

        const std::array<uint64_t, soak::eOutcomes> now = counted();
        const uint64_t drops = network ? kernelDrops(ports.udp) : dropsBefore;
        const uint64_t kernel = drops - dropsBefore;
        dropsBefore = drops;
        uint64_t accounted = 0;
        for (size_t i = 0; i < now.size(); ++i) {
            const uint64_t got = now[i] - before[i];
            accounted += got;
            totals.expected[i] += want[i];
            // Where the kernel dropped datagrams, only the sum can be checked.
            if (kernel == 0) {
                ASSERT_EQ(got, want[i]) << "batch " << number << ", " << soak::kOutcomeNames[i]
                                        << (network ? " over UDP" : " over USB");
            }
        }
        // What is missing the kernel dropped; a marker sent again may be one
        // of its drops too.
        ASSERT_LE(accounted, uint64_t(batch)) << "batch " << number;
        const uint64_t lost = uint64_t(batch) - accounted;
        ASSERT_GE(kernel, lost) << "batch " << number << ": frames lost in the library";
        ASSERT_LE(kernel, lost + uint64_t(sends - 1)) << "batch " << number;
        totals.kernelDrops += lost;
        before = now;
        if (warmMb == 0.0 && totals.frames >= kWarmUpFrames) warmMb = residentMb();
        if (totals.frames / kMemoryEvery != (totals.frames - uint64_t(batch)) / kMemoryEvery) {
            std::printf("[soak] %llu frames, %.0f s: %.1f MB resident\n", (unsigned long long)totals.frames,
                        elapsed(), residentMb());
            std::fflush(stdout);
        }
    }
    const double took = elapsed();
    const double endMb = residentMb();
    UnRegisterCallBacks();
    CloseKeloDevice();

    const std::array<uint64_t, soak::eOutcomes> end = counted();
    std::printf("[soak] %llu frames in %.1f s (%.0f a second), %llu batches, seed %llu\n",
                (unsigned long long)totals.frames, took, double(totals.frames) / took,
                (unsigned long long)totals.batches, (unsigned long long)seed);
    for (int k = 0; k < soak::eKinds; ++k)
        std::printf("[soak]   sent %-28s %llu%s\n", soak::kKindNames[k], (unsigned long long)totals.sent[k],
                    soak::isFault(soak::Kind(k)) ? " (fault)" : "");
    std::printf("[soak] faults: %llu in the frames, %llu mode switches, %llu ZeroMQ reopens, %llu subscriber "
                "changes; PUB messages read by one subscriber: %llu\n",
                (unsigned long long)totals.faults, (unsigned long long)totals.modeSwitches,
                (unsigned long long)totals.reopens, (unsigned long long)subscribers.churns(),
                (unsigned long long)subscribers.received());
    uint64_t sum = totals.kernelDrops;
    for (int i = 0; i < soak::eOutcomes; ++i) {
        std::printf("[soak]   %-18s %llu (expected %llu)\n", soak::kOutcomeNames[i], (unsigned long long)end[i],
                    (unsigned long long)totals.expected[i]);
        sum += end[i];
    }
    std::printf("[soak] frames in %llu = %llu counted + %llu dropped by the kernel; markers %llu\n",
                (unsigned long long)totals.frames, (unsigned long long)(sum - totals.kernelDrops),
                (unsigned long long)totals.kernelDrops, (unsigned long long)totals.batches);
    std::printf("[soak] resident memory: %.1f MB opened, %.1f MB after %llu frames, %.1f MB at the end\n", openedMb,
                warmMb, (unsigned long long)kWarmUpFrames, endMb);
    EXPECT_EQ(sum, totals.frames);
    EXPECT_GT(subscribers.received(), 0u);
    if (kMemoryBound && warmMb > 0.0) {
        EXPECT_LT(endMb - warmMb, kMostGrowthMb) << "resident memory grew";
    }
}
