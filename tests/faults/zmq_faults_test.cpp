// Clients of the ZeroMQ sockets that hold on without taking part: 200
// subscribers that stop reading, and 1,500 TCP connections to the ROUTER port
// that never speak. Publication goes on, requests are served, and the
// process's descriptors and CPU stay bounded (descriptors counted in
// /proc/self/fd, CPU through getrusage against a generous bound).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <list>
#include <thread>

#include "support/fake_context_parts.h"
#include "support/zmq_fixture.h"

namespace kelo::test {
namespace {

size_t openDescriptors() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU the process takes while the library only holds its clients: a spin
// would take the whole interval on one core.
double idleCpuShare(std::chrono::milliseconds interval) {
    const double before = cpuSeconds();
    std::this_thread::sleep_for(interval);
    return (cpuSeconds() - before) / (double(interval.count()) / 1000.0);
}
constexpr double kIdleCpuBound = 0.3;

// The soft descriptor limit raised to the hard one; false when even that
// leaves fewer than needed.
bool descriptorsFor(size_t needed) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    return limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= needed;
}

int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

TEST_F(ZmqContextTest, TwoHundredSubscribersThatStopReadingHoldUpNeitherPublicationNorTheProcess) {
    constexpr int kStuck = 200;
    constexpr int kRecords = 20000;
    if (!descriptorsFor(4 * kStuck + 256)) GTEST_SKIP() << "the descriptor limit is below " << 4 * kStuck + 256;
    open();
    const size_t baseline = openDescriptors();
    std::list<zmq::socket_t> stuck;
    for (int i = 0; i < kStuck; ++i) {
        zmq::socket_t& s = stuck.emplace_back(clients, zmq::socket_type::sub);
        s.set(zmq::sockopt::linger, 0);
        s.set(zmq::sockopt::rcvhwm, 10);
        s.set(zmq::sockopt::subscribe, "");
        s.connect(loopbackEndpoint(ports.pub));
    }
    zmq::socket_t& reader = subscriber();  // settled: the stuck ones are connected by then too
    KeloData record{};
    for (int i = 0; i < kRecords; ++i) {
        record.head.position.x = float(i);
        context->SetWithWindowsKeloData(record, false);
    }
    // The reader gets the latest record; the stuck ones had theirs dropped.
    record.head.position.x = -1.0f;
    std::optional<ZmqKeloData> last;
    ASSERT_TRUE(waitFor([&] {
        context->SetWithWindowsKeloData(record, false);
        while (auto m = receiveWithin(reader, 5)) {
            if (m->size() == sizeof(ZmqKeloData)) {
                last.emplace();
                std::memcpy(&*last, m->data(), sizeof *last);
            }
        }
        return last && last->headPosition.x == -1.0f;
    }));
    const size_t held = openDescriptors();
    // Each subscriber is two descriptors here (its end and the library's)
    // and ZeroMQ's signalling ones; nothing grows with the records.
    EXPECT_LE(held, baseline + 4 * kStuck + 32) << "descriptors: " << baseline << " before, " << held << " after";
    const double share = idleCpuShare(std::chrono::milliseconds(1500));
    EXPECT_LT(share, kIdleCpuBound) << "CPU share of one core while the subscribers sit";
    sendRequest(routerRequest({{3, 1}}));
    EXPECT_TRUE(waitFor([&] { return publishRecord(KeloData{})->clientFlags[1] == 1; })) << "requests are served";
    std::printf("[faults] %d stuck subscribers, %d records: %zu descriptors before, %zu with them; idle CPU %.3f\n",
                kStuck, kRecords, baseline, held, share);
}

TEST_F(ZmqContextTest, FifteenHundredIdleConnectionsToTheRouterPortAreClosedAndRequestsAreServedMeanwhile) {
    constexpr int kIdle = 1500;
    if (!descriptorsFor(2 * kIdle + 256)) GTEST_SKIP() << "the descriptor limit is below " << 2 * kIdle + 256;
    open();
    const size_t baseline = openDescriptors();
    std::vector<int> idle;
    for (int i = 0; i < kIdle; ++i) {
        const int fd = connectTo(ports.router);
        ASSERT_GE(fd, 0) << "connection " << i << ": " << std::strerror(errno);
        idle.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const size_t held = openDescriptors();
    EXPECT_LE(held, baseline + 2 * kIdle + 32);
    const double share = idleCpuShare(std::chrono::milliseconds(1500));
    EXPECT_LT(share, kIdleCpuBound) << "CPU share of one core while the connections sit";
    sendRequest(routerRequest({{3, 1}}));
    EXPECT_TRUE(waitFor([&] { return publishRecord(KeloData{})->clientFlags[1] == 1; })) << "served meanwhile";

    // Silent past the handshake time: the library's ends are closed.
    const size_t ours = size_t(kIdle);
    EXPECT_TRUE(waitFor([&] { return openDescriptors() <= baseline + ours + 32; }, 3 * kZmqHandshakeMs))
        << openDescriptors() << " descriptors, " << baseline << " before and " << ours << " of the test's own";
    const size_t after = openDescriptors();
    for (int fd : idle) ::close(fd);
    std::printf("[faults] %d idle connections: %zu descriptors before, %zu with them, %zu after the handshake time; "
                "idle CPU %.3f\n", kIdle, baseline, held, after, share);
}

}  // namespace
}  // namespace kelo::test
