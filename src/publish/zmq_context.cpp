// The context's set-up and its threads' lifecycle.
#include "publish/zmq_context.h"

#include <cerrno>
#include <optional>

#include <fmt/format.h>

#include <zmq.h>

#include "base/client_calls.h"
#include "base/kelo_config.h"
#include "base/logging.h"
#include "platform/bind_diagnostic.h"
#include "platform/memory_shared.h"
#include "platform/port_manager.h"
#include "publish/zmq_endpoint.h"

namespace kelo {
namespace {
constexpr int kKeepAliveIdleSeconds = 30;
constexpr const char* kOutboxEndpoint = "inproc://kelo-dealer-outbox";
constexpr const char* kRouterWakeEndpoint = "inproc://kelo-router-wake";
constexpr const char* kDealerWakeEndpoint = "inproc://kelo-dealer-wake";

// One socket's set-up step with the texts of its log lines, which name the
// usual ports whatever port the configuration holds.
struct SocketStep {
    int type;
    const char* portKey;
    int namedPort;
    bool takesRequests;           // ROUTER and DEALER: incoming messages are limited in size
    const char* before;           // null: no line
    const char* failed;           // formatted with the bind result and errno
    spdlog::level::level_enum failedLevel;
    const char* succeeded;
};
constexpr SocketStep kPubStep{ZMQ_PUB, kZmqPubPortKey, 10314, false, "pub bind 10314",
                              "pub bind 10314 failed: {},code: {}", spdlog::level::err, "pub bind 10314 success"};
constexpr SocketStep kRouterStep{ZMQ_ROUTER, kZmqReceivePortKey, 10315, true, nullptr,
                                 "ZMQ_ROUTER bind 10315 failed: {}, code: {}", spdlog::level::info,
                                 "ZMQ_ROUTER bind 10315 success"};
constexpr SocketStep kDealerStep{ZMQ_DEALER, kCustomMsgPortKey, 10316, true, nullptr,
                                 "ZMQ_DEALER bind 10316 failed: {}, code: {}", spdlog::level::info,
                                 "ZMQ_DEALER bind 10316 success"};

void logInit(spdlog::level::level_enum level, int line, const std::string& text) {
    log::writePrefixed(level, __FILE__, "initZMQ", line, text);
}

ZmqSocket makeSocket(void* context, const SocketStep& step, bool ipv6) {
    ZmqSocket socket(context, step.type);
    if (!socket.valid()) return socket;
    bool taken = socket.setInt(ZMQ_TCP_KEEPALIVE, 1) && socket.setInt(ZMQ_TCP_KEEPALIVE_IDLE, kKeepAliveIdleSeconds) &&
                 socket.setInt(ZMQ_LINGER, 0);
    if (ipv6) taken = socket.setInt(ZMQ_IPV6, 1) && taken;
    // A peer cannot make the library hold a frame of any size in memory, nor
    // a descriptor for long with a connection that never speaks ZeroMQ.
    if (step.takesRequests) {
        taken = socket.setInt64(ZMQ_MAXMSGSIZE, kZmqMaxMessageBytes) && taken;
        taken = socket.setInt(ZMQ_HANDSHAKE_IVL, kZmqHandshakeMs) && taken;
    }
    if (!taken) KLOG_WARN("a ZeroMQ socket option was not taken: {}", zmq_strerror(zmq_errno()));
    return socket;
}

// The socket of step bound on address and the configured port, or an invalid
// socket (it is closed again, and the bind diagnostic written, on a failure).
// port is set to the configured port.
ZmqSocket setUpSocket(void* context, const SocketStep& step, const std::string& address, const PortManager& ports,
                      const platform::IClock& clock, int& port) {
    ZmqSocket socket = makeSocket(context, step, isIpv6Address(address));
    if (!socket.valid()) {
        KLOG_ERROR("ZeroMQ socket of type {} could not be created: {}", step.type, zmq_strerror(zmq_errno()));
        return socket;
    }
    if (step.before) logInit(spdlog::level::info, __LINE__, step.before);
    port = ports.GetPort(step.portKey);
    const std::string endpoint = tcpEndpoint(address, port);
    // libzmq reads the port ":-1" as 65535 and binds it: a missing port is
    // refused here instead, as an invalid endpoint.
    const int result = isPortNumber(port) ? socket.bind(endpoint) : -1;
    const int code = !isPortNumber(port) ? EINVAL : result < 0 ? zmq_errno() : 0;
    if (result == 0) {
        logInit(spdlog::level::info, __LINE__, step.succeeded);
        return socket;
    }
    logInit(step.failedLevel, __LINE__, fmt::format(fmt::runtime(step.failed), result, code));
    KLOG_INFO("{} could not be bound: {}", endpoint, zmq_strerror(code));
    platform::writeBindDiagnostic(platform::bindDiagnosticFileName(step.namedPort, clock.bootMs()));
    socket.close();
    return socket;
}
}  // namespace

ZMQContext::ZMQContext(ClientEvents& events, IDeviceCommands& commands, const platform::IClock& clock)
    : m_Events(events), m_Commands(commands), m_Clock(clock), m_Haptics(commands, clock) {
    log::nodeLog("ZMQContext() Started");
    m_PublishMemory = MemoryShared::create(kPublishRegionName, clock);
    log::nodeLog("ZMQContext() Finish");
}

ZMQContext::~ZMQContext() {
    StopZmqWork();
    Threads leaving;
    {
        std::lock_guard<std::mutex> lock(m_LifecycleMutex);
        leaving.swap(m_Leaving);
    }
    leaving.clear();  // joins what a client callback held up
    m_PubSocket.close();
    m_RouterSocket.close();
    m_DealerSocket.close();
    m_Outbox.close();
    m_RouterWake.close();
    m_DealerWake.close();
    if (m_Context) zmq_ctx_term(m_Context);
}

ZmqInit ZMQContext::initZMQ() {
    std::lock_guard<std::mutex> lock(m_LifecycleMutex);
    if (m_Context) return ZmqInit::Ok;
    // A callback holds up the frames (most run on a frame thread) for as
    // long as it waits, and a host process keeps the
    // port region's mutex for as long as it likes: from a callback the region
    // is read with the frame path's bound, and an open that cannot read it fails.
    std::optional<PortManager> read = ClientCallScope::active() ? PortManager::readWithin(kFramePathLockWaitMs)
                                                                : std::optional<PortManager>(std::in_place);
    if (!read) {
        if (m_PortsBusyInCallback.admit(m_Clock.steadyMs())) {
            KLOG_WARN("OpenKeloDevice called from a callback fails at once: another process holds the port "
                      "configuration region past {} ms, and the frames would wait for it; publishing is not set up",
                      kFramePathLockWaitMs);
        }
        return ZmqInit::PortsBusy;
    }
    const PortManager& ports = *read;
    KLOG_INFO("Init ZMQContext ==zmq_ctx_new() start==!");
    void* context = zmq_ctx_new();
    if (!context) {
        KLOG_WARN("zmq_ctx_new failed");
        return ZmqInit::NoContext;
    }
    const std::string address = configuredBindAddress();
    int pubPort = kNoPort, routerPort = kNoPort, dealerPort = kNoPort;
    // Every step runs (and writes its diagnostic) even after an earlier one failed.
    ZmqSocket pub = setUpSocket(context, kPubStep, address, ports, m_Clock, pubPort);
    ZmqSocket router = setUpSocket(context, kRouterStep, address, ports, m_Clock, routerPort);
    ZmqSocket dealer = setUpSocket(context, kDealerStep, address, ports, m_Clock, dealerPort);

    InprocPair outbox;
    const bool outboxReady = outbox.open(context, kOutboxEndpoint);
    if (!outboxReady) KLOG_ERROR("the DEALER send queue could not be set up: {}", zmq_strerror(zmq_errno()));
    ZmqWakeUp routerWake, dealerWake;
    const bool wakeReady = routerWake.open(context, kRouterWakeEndpoint) && dealerWake.open(context, kDealerWakeEndpoint);
    if (!wakeReady) KLOG_ERROR("the ZeroMQ threads' wake-up could not be set up: {}", zmq_strerror(zmq_errno()));

    if (!pub.valid() || !router.valid() || !dealer.valid() || !outboxReady || !wakeReady) {
        // Each socket closes once, before the context goes.
        pub.close();
        router.close();
        dealer.close();
        outbox.close();
        routerWake.close();
        dealerWake.close();
        zmq_ctx_term(context);
        return ZmqInit::BindFailed;
    }
    KLOG_INFO("init ZMQ Success (10314,10315,10316)");
    // A remote client that gets nothing finds the reason here.
    KLOG_INFO("ZeroMQ sockets bound to {}: PUB {}, ROUTER {}, DEALER {} (\"{}\": \"{}\" serves all interfaces)",
              address, pubPort, routerPort, dealerPort, configkey::kZmqBindAddress, kAllInterfaces);
    m_PubSocket = std::move(pub);
    m_RouterSocket = std::move(router);
    m_DealerSocket = std::move(dealer);
    m_Outbox = std::move(outbox);
    m_RouterWake = std::move(routerWake);
    m_DealerWake = std::move(dealerWake);
    m_Context = context;
    m_bInitialized.store(true, std::memory_order_release);
    return ZmqInit::Ok;
}

void ZMQContext::StartZmqWork() {
    Threads ended;  // joined after the lock is released
    std::lock_guard<std::mutex> lock(m_LifecycleMutex);
    if (!m_Context || m_bStarted.load()) return;
    for (auto it = m_Leaving.begin(); it != m_Leaving.end();) {
        if ((*it)->ended()) {
            ended.push_back(std::move(*it));
            it = m_Leaving.erase(it);
        } else {
            ++it;
        }
    }
    const uint64_t generation = m_Generation.fetch_add(1) + 1;
    m_bStarted.store(true, std::memory_order_release);
    m_Threads.push_back(std::make_unique<WorkerThread>([this, generation] { doReceiveWork(generation); }));
    m_Threads.push_back(std::make_unique<WorkerThread>([this, generation] { DoCustomMsgWork(generation); }));
    m_Threads.push_back(std::make_unique<WorkerThread>([this, generation] { doHapticWork(generation); }));
}

void ZMQContext::StopZmqWork() {
    Threads stopping;
    {
        std::lock_guard<std::mutex> lock(m_LifecycleMutex);
        m_bStarted.store(false, std::memory_order_release);
        m_Generation.fetch_add(1);
        stopping.swap(m_Threads);
        // The request threads sit in their poll until a message comes.
        m_RouterWake.wake();
        m_DealerWake.wake();
    }
    m_Haptics.interrupt();
    for (auto& thread : stopping)
        if (!thread->isCurrentThread()) thread->waitEnded(std::chrono::milliseconds(kZmqStopWaitMs));
    {
        std::lock_guard<std::mutex> lock(m_LifecycleMutex);
        for (auto& thread : stopping)
            if (!thread->ended()) m_Leaving.push_back(std::move(thread));
    }
    // The ended ones are joined here, outside the lock.
}

}  // namespace kelo
