// The network figures. The flood: datagrams of the kit's frames as fast as a
// sender process on a core of its own can send them, the CPU time of this
// whole process per datagram taken in, the library in network mode against a
// bare blocking recv loop. The latency: frame arrival to a ZeroMQ
// subscriber's receipt, the library against a bare thread that receives the
// datagram and sends 322 bytes on its own PUB socket, back to back and at the
// kit's 8.3 ms spacing.
#include <dirent.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <zmq.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <map>
#include <chrono>
#include <ctime>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/kelo_winform.h"
#include "figures.h"
#include "frame_latency.h"
#include "kit_streams.h"
#include "library_setup.h"
#include "support/free_ports.h"

namespace kelo::bench {
namespace {
constexpr size_t kKitFrames = 360;
constexpr size_t kCheckDatagrams = 200;
constexpr int kCheckSpacingUs = 300;
constexpr int kPacedSpacingUs = 50;  // 20 kHz: each datagram finds its receiver waiting
constexpr auto kSettle = std::chrono::milliseconds(20);
constexpr int64_t kFrameSpacingNs = 8'333'333;  // 120 Hz
constexpr size_t kP99Samples = 200;             // per side in each ratio of a 99th percentile

void sleepUntil(int64_t ns) {
    const timespec at{time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
}

int64_t monotonicNs() { return int64_t(steadySeconds() * 1e9); }

struct SendOrder {
    int port;
    uint32_t count;
    int spacingUs;  // 0: as fast as it goes
};

// A child process that sends datagrams when told to; forked before the
// library starts its threads.
class FloodSender {
public:
    FloodSender(const std::vector<Frame>& frames, int core) {
        int orders[2], done[2];
        if (::pipe(orders) != 0 || ::pipe(done) != 0) return;
        m_Child = ::fork();
        if (m_Child == 0) {
            ::close(orders[1]);
            ::close(done[0]);
            if (core >= 0) pinTo({core});
            prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
            serve(frames, orders[0], done[1]);
            ::_exit(0);
        }
        ::close(orders[0]);
        ::close(done[1]);
        m_Orders = orders[1];
        m_Done = done[0];
    }
    ~FloodSender() {
        if (m_Child <= 0) return;
        send({0, 0, 0});
        ::close(m_Orders);
        ::close(m_Done);
        ::waitpid(m_Child, nullptr, 0);
    }
    bool ok() const { return m_Child > 0; }
    // Returns when the last datagram is sent.
    bool send(const SendOrder& order) {
        char ack = 0;
        return ::write(m_Orders, &order, sizeof order) == ssize_t(sizeof order) && ::read(m_Done, &ack, 1) == 1;
    }

private:
    static void serve(const std::vector<Frame>& frames, int orders, int done) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        SendOrder order{};
        while (::read(orders, &order, sizeof order) == ssize_t(sizeof order) && order.count > 0) {
            const sockaddr_in to = loopback(order.port);
            int64_t next = monotonicNs();
            for (uint32_t i = 0; i < order.count; ++i) {
                const Frame& f = frames[i % frames.size()];
                ::sendto(fd, f.data(), f.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
                if (order.spacingUs == 0) continue;
                next += int64_t(order.spacingUs) * 1000;
                sleepUntil(next);
            }
            const char ack = 1;
            if (::write(done, &ack, 1) != 1) break;
        }
        ::close(fd);
    }

    pid_t m_Child = -1;
    int m_Orders = -1, m_Done = -1;
};

// Both receivers get a buffer that holds a whole batch: a batch is queued
// first and then drained, so that each receiver is measured busy, never
// waiting for the sender (a sender on loopback is slower than a bare recv).
constexpr int kReceiveBuffer = 4 << 20;

int receiveBufferOf(int fd) {
    int bytes = 0;
    socklen_t length = sizeof bytes;
    ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, &length);
    return bytes;
}

// The library's own socket on port, found among the process's descriptors.
bool enlargeLibraryBuffer(int port) {
    DIR* fds = opendir("/proc/self/fd");
    if (!fds) return false;
    bool found = false;
    while (const dirent* entry = readdir(fds)) {
        if (entry->d_name[0] == '.') continue;
        const int fd = std::atoi(entry->d_name);
        sockaddr_in at{};
        socklen_t length = sizeof at;
        int type = 0;
        socklen_t typeLength = sizeof type;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length) != 0 || at.sin_family != AF_INET ||
            ntohs(at.sin_port) != port || ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 ||
            type != SOCK_DGRAM)
            continue;
        found = ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof kReceiveBuffer) == 0;
    }
    closedir(fds);
    return found;
}

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// CPU time of each thread of the process by id, in seconds.
std::map<int, double> threadCpuTimes() {
    std::map<int, double> times;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return times;
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream schedstat(std::string("/proc/self/task/") + entry->d_name + "/schedstat");
        double ns = 0;
        if (schedstat >> ns) times[std::atoi(entry->d_name)] = ns * 1e-9;
    }
    closedir(tasks);
    return times;
}

// The largest CPU time a thread other than the calling one spent between two snapshots.
double busiestThread(const std::map<int, double>& before, const std::map<int, double>& after) {
    const int self = int(::gettid());
    double busiest = 0.0;
    for (const auto& [tid, seconds] : after) {
        if (tid == self) continue;
        const auto was = before.find(tid);
        busiest = std::max(busiest, seconds - (was == before.end() ? 0.0 : was->second));
    }
    return busiest;
}

// The floor: one blocking recv per datagram, nothing else; it drains as
// many as it is told to.
class RecvFloor {
public:
    RecvFloor() : m_Fd(::socket(AF_INET, SOCK_DGRAM, 0)), m_Port(kelo::test::freeUdpPort()) {
        const sockaddr_in at = loopback(m_Port);
        m_Bound = ::bind(m_Fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0;
        ::setsockopt(m_Fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof kReceiveBuffer);
        const timeval wait{0, 300000};  // a datagram that never comes ends a drain
        ::setsockopt(m_Fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        m_Thread = std::thread([this] { run(); });
    }
    ~RecvFloor() {
        order(0);
        m_Thread.join();
        ::close(m_Fd);
    }
    RecvFloor(const RecvFloor&) = delete;
    RecvFloor& operator=(const RecvFloor&) = delete;

    bool ok() const { return m_Bound; }
    int port() const { return m_Port; }
    int bufferBytes() const { return receiveBufferOf(m_Fd); }
    // Receives count datagrams (fewer when they stop coming); returns how many.
    uint64_t drain(uint64_t count) {
        order(count);
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Changed.wait(lock, [&] { return m_Order == kIdle; });
        return m_Received;
    }
    // The last datagram's bytes, and the receiving thread's CPU time, of the last drain.
    Frame last() const { return m_Last; }
    double drainCpuSeconds() const { return m_DrainCpu; }

private:
    static constexpr uint64_t kIdle = ~uint64_t(0);

    void order(uint64_t count) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Order = count;
        m_Changed.notify_all();
    }
    void run() {
        for (;;) {
            uint64_t count;
            {
                std::unique_lock<std::mutex> lock(m_Mutex);
                m_Changed.wait(lock, [&] { return m_Order != kIdle; });
                count = m_Order;
            }
            if (count == 0) return;
            uint64_t received = 0;
            const double cpu = threadCpuSeconds();
            while (received<count&& ::recv(m_Fd, m_Last.data(), m_Last.size(), 0)> 0) ++received;
            const double spent = threadCpuSeconds() - cpu;
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_DrainCpu = spent;
            m_Received = received;
            m_Order = kIdle;
            m_Changed.notify_all();
        }
    }

    int m_Fd;
    int m_Port;
    bool m_Bound = false;
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    uint64_t m_Order = kIdle;
    uint64_t m_Received = 0;
    double m_DrainCpu = 0.0;
    Frame m_Last{};  // the receiving thread's while it drains
    std::thread m_Thread;
};

// Holds the library's frame thread inside its first record's listener call
// while a batch is queued; the listener is gone again before the batch is
// drained, so that the drain runs the library's path as it is.
class FrameThreadGate final : public IKeloDeviceEvent {
public:
    void OnKeloDriverStarted() override {}
    void OnKeloDriverFinished() override {}
    void OnDeviceInfo(unsigned int, bool) override {}
    void OnDevCmd(int, unsigned char*) override {}
    void OnCmdSetResult(int, bool, unsigned char*) override {}
    void OnNewData(KeloData*) override {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Held = true;
        m_Changed.notify_all();
        m_Changed.wait(lock, [&] { return m_Open; });
        m_Held = false;
    }
    void close() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Open = false;
    }
    bool waitHeld() {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, std::chrono::seconds(2), [&] { return m_Held; });
    }
    void open() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Open = true;
        m_Changed.notify_all();
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_Open = true;
    bool m_Held = false;
};

// CPU time of every thread but the measuring one.
double othersCpuSeconds() { return processCpuSeconds() - threadCpuSeconds(); }
}  // namespace

int floodFigure(const Options& options) {
    const char* id = "flood";
    const std::vector<Frame> frames = currentKitFrames(kKitFrames);
    FloodSender sender(frames, options.helperCore);
    prepareProcess();
    const LibraryPorts ports = freeLibraryPorts();
    std::string reason;
    if (!sender.ok() || !openLibrary(OpenMode::Network, ports, reason))
        return failed(options, id, sender.ok() ? reason : "the sender process could not be started");
    PublicationCounter published;
    RecvFloor bare;
    if (!published.ok() || !bare.ok() || !enlargeLibraryBuffer(ports.udp))
        return failed(options, id, "the library's region or socket, or the floor's socket, is not there");
    KELO_WinForm* context = KELO_WinForm::getInstance();

    // At a pace both keep up with, each datagram arrives once and the library publishes each once.
    const uint32_t libraryBefore = published.count();
    sender.send({ports.udp, uint32_t(kCheckDatagrams), kCheckSpacingUs});
    std::thread checkSender([&] { sender.send({bare.port(), uint32_t(kCheckDatagrams), kCheckSpacingUs}); });
    const uint64_t floorGot = bare.drain(kCheckDatagrams);
    checkSender.join();
    std::this_thread::sleep_for(kSettle);
    const uint32_t libraryGot = published.count() - libraryBefore;
    if (libraryGot != kCheckDatagrams || floorGot != kCheckDatagrams ||
        bare.last() != frames[(kCheckDatagrams - 1) % frames.size()])
        return failed(options, id,
                      fmt::format("at a modest pace the library published {} and the floor received {} "
                                  "of {} datagrams",
                                  libraryGot, floorGot, kCheckDatagrams));

    // How many datagrams a receive buffer holds: a batch is a little less.
    constexpr uint32_t kProbe = 40000;
    sender.send({bare.port(), kProbe, 0});
    const uint64_t held = bare.drain(kProbe);
    const size_t batch = std::min<size_t>(options.floodDatagrams, size_t(double(held) * 0.8));
    if (batch < 500) return failed(options, id, fmt::format("a receive buffer holds only {} datagrams", held));

    bool complete = true;
    const Batch floorBatch = [&](size_t n) {
        sender.send({bare.port(), uint32_t(n), 0});
        const double cpu = othersCpuSeconds();
        const uint64_t got = bare.drain(n);
        complete = complete && got == n;
        return (othersCpuSeconds() - cpu) * 1e9 / double(std::max<uint64_t>(got, 1));
    };
    FrameThreadGate gate;
    const Batch libraryBatch = [&](size_t n) {
        gate.close();
        context->SetDeviceEventListener(&gate);
        sender.send({ports.udp, 1, 0});
        const bool wasHeld = gate.waitHeld();
        context->SetDeviceEventListener(nullptr);
        sender.send({ports.udp, uint32_t(n), 0});
        // The held record is already published: its listener call comes after
        // the publication, once the frame thread has let go of its lock.
        const uint32_t target = published.count() + uint32_t(n);
        const double cpu = othersCpuSeconds();
        gate.open();
        const double deadline = steadySeconds() + 5.0;
        while (int32_t(published.count() - target) < 0 && steadySeconds() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        const double spent = othersCpuSeconds() - cpu;
        const uint32_t missing = uint32_t(std::max<int32_t>(0, int32_t(target - published.count())));
        complete = complete && wasHeld && missing == 0;
        return spent * 1e9 / double(std::max<uint32_t>(uint32_t(n) - missing, 1));
    };
    const Interleaved m = interleave(floorBatch, libraryBatch, {options.pairs, 0.0, batch});
    if (!complete)
        return failed(options, id, "a batch was not drained whole (datagrams lost or the frame thread not held)");
    const std::string check = fmt::format(
        "at {} us spacing each of {} datagrams arrived once at the floor (bytes "
        "equal) and was published once by the library",
        kCheckSpacingUs, kCheckDatagrams);
    emit(options, ratioRow(id, "ns", m, 1.2,
                           fmt::format("{}; batches of {} queued, then drained (receive buffers of {} KB hold {})",
                                       check, batch, bare.bufferBytes() / 1024, held)));

    // The same datagrams spaced, each one waking its receiver: the receiving
    // thread's CPU time per datagram.
    const size_t spacedBatch = std::max<size_t>(200, batch / 8);
    const Batch floorSpaced = [&](size_t n) {
        std::thread spaced([&] { sender.send({bare.port(), uint32_t(n), kPacedSpacingUs}); });
        const uint64_t got = bare.drain(n);
        spaced.join();
        complete = complete && got == n;
        return bare.drainCpuSeconds() * 1e9 / double(std::max<uint64_t>(got, 1));
    };
    const Batch librarySpaced = [&](size_t n) {
        const std::map<int, double> before = threadCpuTimes();
        const uint32_t target = published.count() + uint32_t(n);
        sender.send({ports.udp, uint32_t(n), kPacedSpacingUs});
        const double deadline = steadySeconds() + 5.0;
        while (int32_t(published.count() - target) < 0 && steadySeconds() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        complete = complete && published.count() == target;
        return busiestThread(before, threadCpuTimes()) * 1e9 / double(n);
    };
    const Interleaved spaced = interleave(floorSpaced, librarySpaced, {options.pairs, 0.0, spacedBatch});
    if (!complete) return failed(options, "flood-paced", "a spaced batch lost datagrams");
    emit(options, ratioRow("flood-paced", "ns", spaced, 1.2,
                           fmt::format("{}; {} datagrams {} us apart per batch; the receiving thread's CPU time "
                                       "(the library's busiest thread)",
                                       check, spacedBatch, kPacedSpacingUs)));
    return 0;
}

namespace {
struct LatencyRun {
    std::vector<std::vector<double>> floor, library;  // kept batches, in us
    int lost = 0;
};

std::vector<double> latencyBatch(LatencyProbe& probe, int frames, bool spaced, int& lost) {
    std::vector<double> us;
    int64_t next = monotonicNs();
    for (int i = 0; i < frames; ++i) {
        if (spaced) {
            next += kFrameSpacingNs;
            sleepUntil(next);
        }
        const int64_t ns = probe.once();
        if (ns < 0)
            ++lost;
        else
            us.push_back(double(ns) / 1000.0);
    }
    return us;
}

LatencyRun runLatency(LatencyProbe& floorProbe, LatencyProbe& libraryProbe, int pairs, int frames, bool spaced) {
    LatencyRun run;
    for (int pair = 0; pair <= pairs; ++pair) {
        std::vector<double> f = latencyBatch(floorProbe, frames, spaced, run.lost);
        std::vector<double> l = latencyBatch(libraryProbe, frames, spaced, run.lost);
        if (pair == 0) continue;
        run.floor.push_back(std::move(f));
        run.library.push_back(std::move(l));
    }
    return run;
}

// A percentile's ratio per group of pairs: one pair for the median, enough
// pairs for the 99th percentile to stand on kP99Samples samples of each side.
nlohmann::json latencyRow(const std::string& id, const LatencyRun& run, double p, const std::string& check) {
    const size_t perBatch = run.floor.empty() ? 1 : std::max<size_t>(run.floor[0].size(), 1);
    const size_t group = p > 0.5 ? std::max<size_t>(1, (kP99Samples + perBatch - 1) / perBatch) : 1;
    Interleaved m;
    m.itemsPerBatch = perBatch;
    std::vector<double> floorAll, libraryAll, floorGroup, libraryGroup;
    for (size_t i = 0; i < run.floor.size(); ++i) {
        floorGroup.insert(floorGroup.end(), run.floor[i].begin(), run.floor[i].end());
        libraryGroup.insert(libraryGroup.end(), run.library[i].begin(), run.library[i].end());
        if ((i + 1) % group != 0 && i + 1 != run.floor.size()) continue;
        m.floor.push_back(quantile(floorGroup, p));
        m.library.push_back(quantile(libraryGroup, p));
        m.ratios.push_back(m.library.back() / m.floor.back());
        floorAll.insert(floorAll.end(), floorGroup.begin(), floorGroup.end());
        libraryAll.insert(libraryAll.end(), libraryGroup.begin(), libraryGroup.end());
        floorGroup.clear();
        libraryGroup.clear();
    }
    nlohmann::json row = ratioRow(id, "us", m, 1.15, check);
    // The percentile over every kept sample of each side.
    row["floor"] = quantile(floorAll, p);
    row["library"] = quantile(libraryAll, p);
    row["pairs_per_ratio"] = group;
    row["lost"] = run.lost;
    return row;
}
}  // namespace

int latencyFigure(const Options& options) {
    prepareProcess();
    const LibraryPorts ports = freeLibraryPorts();
    std::string reason;
    const char* ids[4] = {"latency-b2b-p50", "latency-b2b-p99", "latency-spaced-p50", "latency-spaced-p99"};
    auto failAll = [&](const std::string& why) {
        for (const char* id : ids) emit(options, failedRow(id, why));
        return 1;
    };
    if (!openLibrary(OpenMode::Network, ports, reason)) return failAll(reason);
    const std::vector<Frame> frames = currentKitFrames(kKitFrames);
    Cycle<Frame> input(frames);
    auto kitFrames = [&](uint8_t) { return input.next(); };
    zmq::context_t context;
    const int baselineUdp = kelo::test::freeUdpPort(), baselinePub = kelo::test::freeTcpPort();
    LatencyBaseline baseline(context, baselineUdp, baselinePub);
    LatencyProbe floorProbe(context, baselineUdp, baselinePub, kitFrames);
    LatencyProbe libraryProbe(context, ports.udp, ports.pub, kitFrames);
    if (!floorProbe.settle() || !libraryProbe.settle())
        return failAll("a subscriber got no 322-byte record for its frames");
    // Spaced frames wake the threads from their sleep: the wake-up is part of
    // what is measured, the timer's slack would not be.
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    const std::string check = "each frame gives one 322-byte record at the subscriber, on both";
    const LatencyRun b2b = runLatency(floorProbe, libraryProbe, options.latencyPairs, options.latencyBatch, false);
    emit(options, latencyRow(ids[0], b2b, 0.5, check));
    emit(options, latencyRow(ids[1], b2b, 0.99, check));
    const LatencyRun spaced = runLatency(floorProbe, libraryProbe, options.spacedPairs, options.spacedBatch, true);
    emit(options, latencyRow(ids[2], spaced, 0.5, check));
    emit(options, latencyRow(ids[3], spaced, 0.99, check));
    return 0;
}

}  // namespace kelo::bench
