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

// A plain TCP socket listening on 127.0.0.1:port (-1 when it cannot), as a
// foreign program holding a port.
int listenOnLoopback(int port);

// Receives one message from s within timeoutMs.
std::optional<std::vector<uint8_t>> receiveWithin(zmq::socket_t& s, int timeoutMs = 2000);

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
