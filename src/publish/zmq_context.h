#pragma once
// The ZeroMQ side of the library: one context with a PUB socket that carries
// every published record, a ROUTER socket for haptic and flag requests and a
// DEALER socket for custom messages both ways, each bound on its port from the
// port configuration region at the "sZmqBindAddress" address. Three threads
// serve the request sockets and repeat haptic pulses; docs/zmq.md says which
// thread uses which socket.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/client_events.h"
#include "base/log_limiter.h"
#include "platform/bounded_region_copy.h"
#include "platform/clock.h"
#include "publish/device_commands.h"
#include "publish/haptic_repeater.h"
#include "publish/published_record.h"
#include "publish/publisher.h"
#include "publish/worker_thread.h"
#include "publish/zmq_messages.h"
#include "publish/zmq_socket.h"

namespace kelo {

// What initZMQ came to (the numbers are those of its log lines).
enum class ZmqInit : int {
    Ok = 0,
    NoContext = 1,   // libzmq gave no context
    BindFailed = 2,  // a socket could not bind its configured port
    // Called from a callback, the port configuration region stayed locked by
    // another process: nothing was set up.
    PortsBusy = 3,
};

// How long a stop waits for the threads to end (a thread held up in client
// code is joined later).
constexpr int64_t kZmqStopWaitMs = 1000;
// Incoming messages beyond this size make libzmq drop the peer.
constexpr int kZmqMaxMessageBytes = 65536;
// A connection to the ROUTER or DEALER socket that has not finished the
// ZeroMQ handshake by then is closed (libzmq's own default is 30 s).
constexpr int kZmqHandshakeMs = 5000;

class ZMQContext final : public IZmqContext, public IPublisher {
public:
    ZMQContext(ClientEvents& events, IDeviceCommands& commands,
               const platform::IClock& clock = platform::SystemClock::instance());
    // Ends the threads, closes every socket and the context.
    ~ZMQContext() override;
    ZMQContext(const ZMQContext&) = delete;
    ZMQContext& operator=(const ZMQContext&) = delete;

    // Creates the context and binds the three sockets: Ok,
    // NoContext, BindFailed (every socket closed, the context gone:
    // the next call tries again) or, from inside a callback, PortsBusy.
    // Nothing when already initialised.
    ZmqInit initZMQ();
    // Starts the three threads once initialised; nothing when they run.
    void StartZmqWork();
    // Clears the running flag and waits (at most kZmqStopWaitMs) for the
    // threads; may be called from one of them.
    void StopZmqWork();

    // ---- IZmqContext ----
    bool IsInitialized() const override { return m_bInitialized.load(std::memory_order_acquire); }
    bool Init() override { return initZMQ() == ZmqInit::Ok; }
    void Start() override { StartZmqWork(); }
    void Stop() override { StopZmqWork(); }
    IPublisher& publisher() override { return *this; }
    bool SendNeedUpdateMask(uint32_t mask) override;

    // ---- IPublisher ----
    void SetWithWindowsKeloData(const KeloData& record, bool resetHandRotations) override;
    void SetHangCeiling(bool on) override { m_Record.setCeilingMode(on ? 1 : 0); }
    bool IsRunning() const override { return m_bStarted.load(std::memory_order_acquire); }
    void AddDoubleClickBits(int hand, uint32_t bits) override { m_Record.addDoublePress(hand, bits); }
    void SetRecenterFlag() override { m_Record.requestRecenter(); }
    void SetHeadOffset(const KELOVR::KVector3& offset) override;
    bool SendDeviceMessage(const uint8_t* message) override;
    bool TakeHeadingOffset(float& offset) override;

    // What the request threads have set (for tests and tools).
    const PublishedRecord& record() const { return m_Record; }
    uint32_t hapticRequestCount() const { return m_Haptics.requestCount(); }

private:
    using Threads = std::vector<std::unique_ptr<WorkerThread>>;

    bool running(uint64_t generation) const { return m_Generation.load(std::memory_order_acquire) == generation; }
    // Thread bodies; each ends once a stop or restart changes the generation.
    void doReceiveWork(uint64_t generation);
    void DoCustomMsgWork(uint64_t generation);
    void doHapticWork(uint64_t generation);
    void handleRequest(const ZmqMessage& request);
    void handleCustomMessage(const ZmqMessage& message, size_t received);
    void forwardOutbox();
    // Queues a 64-byte message for the DEALER thread to send.
    bool queueForDealer(const uint8_t* message);

    ClientEvents& m_Events;
    IDeviceCommands& m_Commands;
    const platform::IClock& m_Clock;
    std::shared_ptr<MemoryShared> m_PublishMemory;

    std::mutex m_LifecycleMutex;  // init, start and stop against each other
    void* m_Context = nullptr;
    std::atomic<bool> m_bInitialized{false};
    ZmqSocket m_PubSocket;      // publications only
    ZmqSocket m_RouterSocket;   // request thread
    ZmqSocket m_DealerSocket;   // custom-message thread only
    // Senders hand DEALER messages to the custom-message thread through this
    // inproc pair: the writer under m_SendMutex, the reader on that thread.
    InprocPair m_Outbox;
    std::mutex m_SendMutex;
    // The request and custom-message threads wait in their poll until a
    // message comes; a stop wakes them through these (woken under
    // m_LifecycleMutex, read by the thread in its room).
    ZmqWakeUp m_RouterWake;
    ZmqWakeUp m_DealerWake;

    std::atomic<bool> m_bStarted{false};
    std::atomic<uint64_t> m_Generation{0};
    Threads m_Threads;
    Threads m_Leaving;  // stopped but not yet ended
    // Held by a thread while it uses its socket (or repeats pulses), so that a
    // thread of the next start never overlaps the one of the last.
    std::mutex m_RouterRoom;
    std::mutex m_DealerRoom;
    std::mutex m_HapticRoom;

    // The record's frame side, the region copy and the PUB socket belong to
    // the publications, which come one at a time.
    PublishedRecord m_Record;
    BoundedRegionCopy m_RegionCopy{"published record"};
    HapticRepeater m_Haptics;
    ZmqMessage m_Request{};    // last ROUTER request (a shorter one keeps the rest)
    ZmqMessage m_CustomMsg{};  // last DEALER message
    // A flood on the DEALER socket writes a few lines a second, not one per message.
    log::LogLimiter m_UnknownMessages{"Unknown Custom Zmq Msgtype"};
    log::LogLimiter m_UntypedMessages{"custom message without a type"};
    log::LogLimiter m_HmdCenterLines{"===eSetHmdCenter==="};
    log::LogLimiter m_CeilingModeLines{"=Msg=eSetCellingMode==="};
    log::LogLimiter m_PortsBusyInCallback{"open called from a callback"};
    // A client's heading offset for the decoder: the flag bit above the float's bits.
    std::atomic<uint64_t> m_PendingHeadingOffset{0};
};

}  // namespace kelo
