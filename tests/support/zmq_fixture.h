#pragma once
// ZeroMQ on loopback for tests: free ports written into the port region, a
// command path that records the pulses it is asked for, cppzmq clients of the
// three sockets and a context under test.
#include <gtest/gtest.h>

#include <zmq.hpp>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/client_events.h"
#include "publish/device_commands.h"
#include "publish/zmq_context.h"
#include "publish/zmq_kelo_data.h"
#include "publish/zmq_messages.h"
#include "support/free_ports.h"
#include "support/process_threads.h"
#include "support/log_capture.h"

namespace kelo::sim {
class VirtualKit;
}

namespace kelo::test {

struct ZmqPorts {
    int pub = -1;
    int router = -1;
    int dealer = -1;
};
// Three free ports, written into the port configuration region.
ZmqPorts configureZmqPorts();
std::string loopbackEndpoint(int port);
// The record the published-record region holds (read under its mutex).
std::vector<uint8_t> publishedRegionBytes();

// The whole line of a listing (the bind diagnostic's) that holds part;
// empty when none does.
std::string lineWith(const std::string& listing, const std::string& part);
// Whether a listing's line names process 0 as the socket's owner, as Wine's
// TCP table does for a socket of the process itself (Windows never names
// its idle process as an owner; Linux writes "-" when it cannot tell).
bool ownerIsProcessZero(const std::string& line);

// Receives one message from s within timeoutMs.
std::optional<std::vector<uint8_t>> receiveWithin(zmq::socket_t& s, int timeoutMs = 2000);

// A DEALER socket of clients (lingering not at all) connected to port.
zmq::socket_t dealerConnectedTo(zmq::context_t& clients, int port);

// A subscriber of its own context, for a device context's publications.
struct LoopbackSubscriber {
    LoopbackSubscriber();
    zmq::context_t clients;
    zmq::socket_t sub{clients, zmq::socket_type::sub};
};

// Frames of the virtual kit through the device context's USB face until the
// subscriber has one publication (empty when none came); the kit's next
// frames follow.
std::vector<uint8_t> feedUntilPublished(sim::VirtualKit& kit, zmq::socket_t& sub);

// Records what the request threads ask for, as the device context would get it.
class RecordingCommands final : public IDeviceCommands {
public:
    struct Pulse {
        int device;
        int intensity;
    };
    struct M1 {
        int device;
        float a, b, c;
    };
    void triggerHapticPulse(int device, int intensity) override;
    void triggerHapticPulseM1(int device, float a, float b, float c) override;
    std::vector<Pulse> pulses() const;
    std::vector<M1> m1Pulses() const;
    size_t pulseCount() const;

private:
    mutable std::mutex m_Mutex;
    std::vector<Pulse> m_Pulses;
    std::vector<M1> m_M1;
};

// A request of the ROUTER socket's layout, 64 bytes unless cut.
ZmqMessage routerRequest(std::initializer_list<std::pair<size_t, uint8_t>> bytes);
ZmqMessage customMessage(uint32_t type, std::initializer_list<float> floats = {});

class ZmqContextTest : public ::testing::Test {
protected:
    ZmqContextTest();
    ~ZmqContextTest() override;

    // Configures ports, initialises and starts the context.
    void open();
    // A SUB socket that receives the context's publications (subscription
    // settled: probe records were published until one arrived).
    zmq::socket_t& subscriber();
    // A DEALER client of the ROUTER socket, and a DEALER peer of the DEALER socket.
    zmq::socket_t& routerClient();
    zmq::socket_t& dealerPeer();
    // Publishes data and returns the message the subscriber got (empty on time-out).
    std::optional<std::vector<uint8_t>> publishAndReceive(const KeloData& data, bool resetHandRotations = false);
    std::optional<ZmqKeloData> publishRecord(const KeloData& data, bool resetHandRotations = false);
    // Sends one request and waits until the request thread has handled it
    // (a flag-set request afterwards is echoed in the next publication).
    void sendRequest(const ZmqMessage& request, size_t length = kZmqMessageSize);
    void sendCustom(const ZmqMessage& message, size_t length = kZmqMessageSize);
    // Waits until the custom-message thread has handled everything sent so far
    // (a type-110 marker reaches the listener).
    void settleCustomMessages();
    // Texts the key-event listener received (markers left out).
    std::vector<std::string> commandTexts() const;

    LogCapture logs;
    RecordingCommands commands;
    ClientEvents events;
    std::unique_ptr<ZMQContext> context;
    ZmqPorts ports;
    zmq::context_t clients;

private:
    class MarkerListener;
    std::unique_ptr<MarkerListener> m_Marker;
    std::optional<zmq::socket_t> m_Sub;
    std::optional<zmq::socket_t> m_RouterClient;
    std::optional<zmq::socket_t> m_DealerPeer;
    int m_Markers = 0;
};

}  // namespace kelo::test
