// kelodev sources: every place tracking could come from, in one list: the
// kit's USB receivers, a network bridge on the configured UDP port, the
// ZeroMQ sockets of a running library and the published-record region of a
// library in another process. Everything is listened to at once, for a
// short time, and nothing is taken from a library that runs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <vector>

#include <zmq.hpp>

#include "commands.h"
#include "hid_nodes.h"
#include "link_status.h"
#include "platform/datagram_socket.h"
#include "platform/memory_shared.h"
#include "platform/port_manager.h"
#include "platform/posix/region_files.h"
#include "publish/zmq_endpoint.h"
#include "publish/zmq_kelo_data.h"
#include "validators.h"

namespace kelodev {
namespace {
using SourcesClock = std::chrono::steady_clock;

// One line of the printed list. The flag decides the star, the count at the end and whether the
// command succeeds; a finding built from a line alone is not a source.
struct SourceFinding {
    std::string line;
    bool source = false;  // tracking can come from here
};

// The parser fills this before the callback runs. The listening tasks then read it from several
// threads, which needs no lock as long as none of them writes to it.
struct SourcesOptions {
    double listenSeconds = 1.0;
    std::string host = "127.0.0.1";
    HidRoots roots;
};

// The seconds are fractional and the clock counts whole ticks, so the conversion needs the
// explicit cast. A steady clock keeps the window its length when the system time is changed.
SourcesClock::time_point listenEnd(double seconds) {
    return SourcesClock::now() + std::chrono::duration_cast<SourcesClock::duration>(std::chrono::duration<double>(seconds));
}

// The time is cut to whole milliseconds, so with 0.9 ms left it gives 0 and a listening loop ends.
// A moment already past gives 0 as well, never a negative number, which poll-like calls take as
// waiting without limit.
int listenMsLeft(SourcesClock::time_point end) {
    return int(std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(end - SourcesClock::now()).count()));
}

std::string secondsText(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", s);
    return text;
}

std::vector<SourceFinding> usbReceivers(const HidRoots& roots) {
    std::vector<SourceFinding> found;
    for (const HidNode& n : listHidNodes(roots)) {
        if (!n.accepted) continue;
        char ids[16];
        std::snprintf(ids, sizeof ids, "%04X:%04X", n.vid, n.pid);
        // A receiver counts as a source even when its node cannot be opened: it is plugged in, and
        // the line carries the system's reason, such as a missing permission.
        found.push_back({"usb      " + n.node + " " + ids + " " + receiverName(n.pid) + ": " +
                             (n.accessError == 0 ? "opens" : std::string(std::strerror(n.accessError)) +
                                                                 " (kelodev probe gives the fix)"),
                         true});
    }
    // The list thus has a usb line even when nothing is plugged in.
    if (found.empty()) found.push_back({"usb      no receiver of the kit (kelodev probe lists every HID device)"});
    return found;
}

// Binds the port only when it is free: a library that holds it keeps it.
SourceFinding udpBridge(double listenSeconds) {
    const int port = kelo::PortManager().GetPort(kelo::kReceiveDataPortKey);
    if (port == kelo::kNoPort)
        return {"udp      no ReceiveDataPort in the port configuration (kelodev ports set ReceiveDataPort=9000)"};
    const std::string where = "udp      :" + std::to_string(port) + " ";
    auto socket = kelo::platform::DatagramSocket::create();
    if (const int error = socket->open(); error != 0)
        return {where + "cannot be listened on: " + kelo::platform::errorText(error)};
    if (const int error = socket->bind(uint16_t(port)); error != 0) {
        // A port in use is marked as a source without having been heard, because a library in
        // network mode is what usually holds it. udpPortBound is asked when bind failed for
        // another reason, so a held port is still recognised.
        if (error == EADDRINUSE || udpPortBound(port))
            return {where + "taken by another process (a library in network mode holds it while it runs): not listened on",
                    true};
        return {where + "cannot be listened on: " + kelo::platform::errorText(error)};
    }
    const auto end = listenEnd(listenSeconds);
    uint64_t datagrams = 0;
    std::set<std::string> senders;
    uint8_t buffer[2048];
    // The time left is worked out anew before each receive, so a steady stream of datagrams cannot
    // stretch the window: 400 ms into a one-second window, the next wait is at most 600 ms.
    for (int left; (left = listenMsLeft(end)) > 0;) {
        const kelo::platform::DatagramReceipt r = socket->receive(buffer, sizeof buffer, left);
        // A negative length means that no datagram came; the loop then looks at the clock again.
        // An empty datagram has length 0 and is counted.
        if (r.length < 0) continue;
        ++datagrams;
        // The set names each sender once, in text order, however many datagrams it sent. The count
        // in the message is for all senders together.
        senders.insert(endpointText(r.from.address, r.from.port));
    }
    if (datagrams == 0) return {where + "free, nothing heard in " + secondsText(listenSeconds)};
    std::string from;
    for (const std::string& s : senders) from += (from.empty() ? "" : ", ") + s;
    return {where + "a bridge heard: " + from + " (" + std::to_string(datagrams) + " datagrams in " +
                secondsText(listenSeconds) + ")",
            true};
}

// Whether something accepts a TCP connection on host:port.
bool tcpListening(const std::string& host, int port, int timeoutMs) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    // This takes dotted IPv4 numbers alone. A host name such as "localhost" would come out as not
    // listening, which is why --host is checked as an address.
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) return false;
    // On a non-blocking socket connect returns at once and the poll below sets the time limit. A
    // blocking one could hang far longer on a machine that does not answer.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool open = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    // errno has to be read right after connect, before another call can change it. EINPROGRESS
    // means the attempt is still under way; other errors are final.
    if (!open && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int error = 0;
        socklen_t size = sizeof error;
        // A socket turns writable when the attempt is over, even if it failed, so poll alone does
        // not prove a connection. SO_ERROR holds the outcome: 0 when connected, ECONNREFUSED when
        // nothing listens. A timeout makes poll return 0 and ends the test there.
        open = ::poll(&p, 1, timeoutMs) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    ::close(fd);
    return open;
}

// The sockets are tried one after another, so three silent ports cost about 0.9 s in all.
constexpr int kConnectTimeoutMs = 300;

std::vector<SourceFinding> zmqSockets(const SourcesOptions& o) {
    std::vector<SourceFinding> found;
    const kelo::PortManager ports;
    const struct {
        const char* key;
        const char* socket;
    } sockets[] = {{kelo::kZmqPubPortKey, "PUB"}, {kelo::kZmqReceivePortKey, "ROUTER"}, {kelo::kCustomMsgPortKey, "DEALER"}};
    for (const auto& s : sockets) {
        const int port = ports.GetPort(s.key);
        std::string line = std::string("zmq      ") + s.socket + " ";
        if (port == kelo::kNoPort) {
            found.push_back({line + "no " + s.key + " in the port configuration"});
            continue;
        }
        line += o.host + ":" + std::to_string(port) + " ";
        // The plain TCP attempt comes first because a ZeroMQ connect succeeds even with nobody at
        // the other end, and would not tell a missing library from a quiet one.
        if (!tcpListening(o.host, port, kConnectTimeoutMs)) {
            found.push_back({line + "nothing listens"});
            continue;
        }
        // A subscriber gets its own copy of what is published. A DEALER deals its messages out
        // among its peers in turn, so joining it would take some from the others; these sockets
        // are just tested for a listener.
        if (std::string(s.socket) != "PUB") {
            found.push_back({line + "a library's " + s.socket + " socket listens"});
            continue;
        }
        // The context is declared before the socket so that it is destroyed after it; closing a
        // context waits until its sockets are closed.
        zmq::context_t context;
        zmq::socket_t sub(context, zmq::socket_type::sub);
        sub.set(zmq::sockopt::linger, 0);
        // A SUB socket receives nothing until it has a subscription.
        sub.set(zmq::sockopt::subscribe, "");
        sub.connect(kelo::tcpEndpoint(o.host, port));
        const auto end = listenEnd(o.listenSeconds);
        uint64_t records = 0;
        for (int left; (left = listenMsLeft(end)) > 0;) {
            zmq::pollitem_t item{sub.handle(), 0, ZMQ_POLLIN, 0};
            if (zmq::poll(&item, 1, std::chrono::milliseconds(left)) <= 0) continue;
            // One wake can mean several queued messages, so all are taken without waiting until
            // recv comes back empty.
            for (zmq::message_t m; sub.recv(m, zmq::recv_flags::dontwait);) ++records;
        }
        if (records > 0)
            found.push_back({line + "publishing: " + std::to_string(records) + " records in " + secondsText(o.listenSeconds), true});
        else
            found.push_back({line + "listens, nothing published in " + secondsText(o.listenSeconds)});
    }
    return found;
}

// The region is only looked at when a library has made it: a look never
// creates it.
SourceFinding publishedRegion(double listenSeconds) {
    const std::string folder = kelo::platform::namedRegionFolder();
    std::error_code ignored;
    // With the error code given, exists reports a failed look as false instead of throwing, and
    // the region then counts as absent.
    if (folder.empty() || !std::filesystem::exists(folder + "/" + kelo::kPublishRegionName, ignored))
        return {"region   no library has published in this session (no published-record region)"};
    auto region = kelo::MemoryShared::create(kelo::kPublishRegionName);
    if (!region->mapped()) return {"region   the published-record region cannot be opened (devicelog.log says why)"};
    const auto end = listenEnd(listenSeconds);
    uint64_t publications = 0;
    // Counting starts from the sequence found now, so earlier publications do not count as live
    // ones. After each wake seen moves to the newest sequence, so the next wait is for a later
    // pulse.
    for (uint32_t seen = region->pulseSequence(); listenMsLeft(end) > 0;) {
        if (!region->waitForPulseAfter(seen, listenMsLeft(end))) break;
        seen = region->pulseSequence();
        ++publications;
    }
    if (publications == 0)
        return {"region   the published-record region is there, no publication in " + secondsText(listenSeconds) +
                " (no library publishes now)"};
    return {"region   a library in another process publishes: " + std::to_string(publications) +
                " records in " + secondsText(listenSeconds),
            true};
}
}  // namespace

void addSourcesCommand(CLI::App& app) {
    auto* cmd = app.add_subcommand("sources", "list every place tracking could come from: USB receivers, a UDP bridge, "
                                              "ZeroMQ publishers, a library in another process");
    // Static, because the parser fills it and the callback and its tasks read it after this
    // function has returned.
    static SourcesOptions options;
    cmd->add_option("--listen", options.listenSeconds, "how long to listen to the bridge, the publishers and the region")
        ->capture_default_str()
        ->check(numberWithin(0, 60, false, "more than 0, at most 60"));
    cmd->add_option("--host", options.host, "machine of the ZeroMQ sockets (an IPv4 address)")
        ->capture_default_str()
        ->check(CLI::ValidIPV4);
    cmd->add_option("--sysfs", options.roots.sysfs, "root of sysfs (for tests)");
    cmd->add_option("--dev", options.roots.dev, "folder of the device nodes (for tests)");
    cmd->callback([] {
        // launch::async starts each task at once in its own thread. Left to the default, a task
        // could be put off until get() and the listening times would add up; this way the slowest
        // task sets the total.
        auto udp = std::async(std::launch::async, [] { return udpBridge(options.listenSeconds); });
        auto zmq = std::async(std::launch::async, [] { return zmqSockets(options); });
        auto region = std::async(std::launch::async, [] { return publishedRegion(options.listenSeconds); });
        std::vector<SourceFinding> found = usbReceivers(options.roots);
        // The results are collected in a fixed order, so the list reads usb, udp, zmq, region
        // whichever task ends first. An exception in a task comes out of its get().
        found.push_back(udp.get());
        for (SourceFinding& f : zmq.get()) found.push_back(std::move(f));
        found.push_back(region.get());
        int sources = 0;
        for (const SourceFinding& f : found) {
            std::printf("%s %s\n", f.source ? "*" : " ", f.line.c_str());
            sources += f.source ? 1 : 0;
        }
        if (sources == 0) {
            std::printf("no source of tracking found\n");
            // The list is already printed by now; the exception makes the command end with status
            // 1, so a script can tell that nothing was found.
            throw CLI::RuntimeError(1);
        }
        std::printf("%d source(s) of tracking (marked *)\n", sources);
    });
}

}  // namespace kelodev
