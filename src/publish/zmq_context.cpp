// The context's set-up and its threads' lifecycle.
#include "publish/zmq_context.h"

#include <cerrno>

#include <zmq.h>

#include "base/logging.h"
#include "publish/bind_diagnostic.h"
#include "publish/zmq_endpoint.h"
#include "transport/memory_shared.h"
#include "transport/port_manager.h"

namespace kelo {
namespace {
// The ports the log texts name, whatever port the configuration holds.
constexpr int kNamedPubPort = 10314;
constexpr int kNamedRouterPort = 10315;
constexpr int kNamedDealerPort = 10316;
constexpr int kKeepAliveIdleSeconds = 30;
constexpr const char* kOutboxEndpoint = "inproc://kelo-dealer-outbox";

struct BindOutcome {
    bool bound = false;
    int result = -1;
    int code = 0;
};

ZmqSocket makeSocket(void* context, int type, bool ipv6, bool request) {
    ZmqSocket socket(context, type);
    if (!socket.valid()) return socket;
    bool taken = socket.setInt(ZMQ_TCP_KEEPALIVE, 1) && socket.setInt(ZMQ_TCP_KEEPALIVE_IDLE, kKeepAliveIdleSeconds) &&
                 socket.setInt(ZMQ_LINGER, 0);
    if (ipv6) taken = socket.setInt(ZMQ_IPV6, 1) && taken;
    // A peer cannot make the library hold a frame of any size in memory.
    if (request) taken = socket.setInt64(ZMQ_MAXMSGSIZE, kZmqMaxMessageBytes) && taken;
    if (!taken) KLOG_WARN("a ZeroMQ socket option was not taken: {}", zmq_strerror(zmq_errno()));
    return socket;
}

// libzmq reads the port ":-1" as 65535 and binds it: a missing port is
// refused here instead, as an invalid endpoint.
BindOutcome bindTo(ZmqSocket& socket, const std::string& endpoint, int port) {
    BindOutcome outcome;
    if (!isPortNumber(port)) {
        outcome.code = EINVAL;
        return outcome;
    }
    outcome.result = socket.bind(endpoint);
    outcome.code = outcome.result < 0 ? zmq_errno() : 0;
    outcome.bound = outcome.result == 0;
    return outcome;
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
    m_OutboxWriter.close();
    m_OutboxReader.close();
    if (m_Context) zmq_ctx_term(m_Context);
}

int ZMQContext::initZMQ() {
    std::lock_guard<std::mutex> lock(m_LifecycleMutex);
    if (m_Context) return kZmqInitOk;
    KLOG_INFO("Init ZMQContext ==zmq_ctx_new() start==!");
    void* context = zmq_ctx_new();
    if (!context) {
        KLOG_WARN("zmq_ctx_new failed");
        return kZmqNoContext;
    }
    const std::string address = configuredBindAddress();
    const bool ipv6 = isIpv6Address(address);
    const PortManager ports;
    int pubPort = kNoPort, routerPort = kNoPort, dealerPort = kNoPort;
    const auto diagnose = [this](int namedPort) {
        writeBindDiagnostic(bindDiagnosticFileName(namedPort, m_Clock.steadyMs()));
    };

    ZmqSocket pub = makeSocket(context, ZMQ_PUB, ipv6, false);
    bool pubBound = false;
    if (pub.valid()) {
        KLOG_INFO("pub bind 10314");
        pubPort = ports.GetPort(kZmqPubPortKey);
        const std::string endpoint = tcpEndpoint(address, pubPort);
        const BindOutcome o = bindTo(pub, endpoint, pubPort);
        if (!o.bound) {
            KLOG_ERROR("pub bind 10314 failed: {},code: {}", o.result, o.code);
            KLOG_INFO("{} could not be bound: {}", endpoint, zmq_strerror(o.code));
            diagnose(kNamedPubPort);
            pub.close();
        } else {
            KLOG_INFO("pub bind 10314 success");
            pubBound = true;
        }
    }

    // Unlike the PUB step, every later socket must also have been created.
    bool requestsBound = false;
    ZmqSocket router = makeSocket(context, ZMQ_ROUTER, ipv6, true);
    if (router.valid()) {
        routerPort = ports.GetPort(kZmqReceivePortKey);
        const std::string endpoint = tcpEndpoint(address, routerPort);
        const BindOutcome o = bindTo(router, endpoint, routerPort);
        if (!o.bound) {
            KLOG_INFO("ZMQ_ROUTER bind 10315 failed: {}, code: {}", o.result, o.code);
            KLOG_INFO("{} could not be bound: {}", endpoint, zmq_strerror(o.code));
            diagnose(kNamedRouterPort);
            router.close();
        } else {
            KLOG_INFO("ZMQ_ROUTER bind 10315 success");
            requestsBound = true;
        }
    }
    ZmqSocket dealer = makeSocket(context, ZMQ_DEALER, ipv6, true);
    if (!dealer.valid()) {
        requestsBound = false;
    } else {
        dealerPort = ports.GetPort(kCustomMsgPortKey);
        const std::string endpoint = tcpEndpoint(address, dealerPort);
        const BindOutcome o = bindTo(dealer, endpoint, dealerPort);
        if (!o.bound) {
            KLOG_INFO("ZMQ_DEALER bind 10316 failed: {}, code: {}", o.result, o.code);
            KLOG_INFO("{} could not be bound: {}", endpoint, zmq_strerror(o.code));
            diagnose(kNamedDealerPort);
            dealer.close();
            requestsBound = false;
        } else {
            KLOG_INFO("ZMQ_DEALER bind 10316 success");
        }
    }

    ZmqSocket outboxReader(context, ZMQ_PAIR);
    ZmqSocket outboxWriter(context, ZMQ_PAIR);
    outboxReader.setInt(ZMQ_LINGER, 0);
    outboxWriter.setInt(ZMQ_LINGER, 0);
    const bool outboxReady = outboxReader.bind(kOutboxEndpoint) == 0 && outboxWriter.connect(kOutboxEndpoint) == 0;
    if (!outboxReady) KLOG_ERROR("the DEALER send queue could not be set up: {}", zmq_strerror(zmq_errno()));

    if (!pubBound || !requestsBound || !outboxReady) {
        // Each socket closes once, before the context goes.
        pub.close();
        router.close();
        dealer.close();
        outboxReader.close();
        outboxWriter.close();
        zmq_ctx_term(context);
        return kZmqBindFailed;
    }
    KLOG_INFO("init ZMQ Success (10314,10315,10316)");
    KLOG_INFO("ZeroMQ sockets bound to {}: PUB {}, ROUTER {}, DEALER {}", address, pubPort, routerPort, dealerPort);
    m_PubSocket = std::move(pub);
    m_RouterSocket = std::move(router);
    m_DealerSocket = std::move(dealer);
    m_OutboxReader = std::move(outboxReader);
    m_OutboxWriter = std::move(outboxWriter);
    m_Context = context;
    m_bInitialized.store(true, std::memory_order_release);
    return kZmqInitOk;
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
    }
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
