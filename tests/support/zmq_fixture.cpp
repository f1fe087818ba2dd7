/*
 * Connects tests to a ZMQContext over real loopback sockets and records what the context calls
 * back. ZmqContextTest::open writes a port configuration, initializes the context and starts its
 * work; the client sockets are then made on first use from the ports it chose, so open has to come
 * first. Published data is read through subscriber, while requests and custom messages leave
 * through two dealer sockets. Callbacks can arrive on other threads, so the recorders guard their
 * lists with a mutex and hand out copies.
 */
#include "support/zmq_fixture.h"

#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "core/kelo_winform.h"
#include "platform/memory_shared.h"
#include "platform/port_manager.h"
#include "sim/virtual_kit.h"
#include "support/fake_context_parts.h"
#include "wire/frame_fields.h"
#include "base/packed_record_access.h"

namespace kelo::test {


ZmqPorts configureZmqPorts() {
    ZmqPorts p;
    p.pub = freeTcpPort();
    // A port is only found free, not held, so the same number may come back; the loops repeat
    // until all three differ.
    do p.router = freeTcpPort(); while (p.router == p.pub);
    do p.dealer = freeTcpPort(); while (p.dealer == p.pub || p.dealer == p.router);
    // The doubled braces are literal ones for fmt, which makes the text a JSON object of three
    // numbers.
    EXPECT_TRUE(writePortConfiguration(fmt::format(R"({{"{}":{},"{}":{},"{}":{}}})", kZmqPubPortKey, p.pub,
                                                   kZmqReceivePortKey, p.router, kCustomMsgPortKey, p.dealer)));
    return p;
}

std::string loopbackEndpoint(int port) { return fmt::format("tcp://127.0.0.1:{}", port); }

std::string lineWith(const std::string& listing, const std::string& part) {
    const size_t at = listing.find(part);
    if (at == std::string::npos) return {};
    // On the first line rfind gives npos, and adding 1 wraps it to 0. For "a\nbc\nd" and "c",
    // begin is 2 and the next newline is at 4, so the result is "bc". On the last line the huge
    // count is cut off by substr.
    const size_t begin = listing.rfind('\n', at) + 1;
    return listing.substr(begin, listing.find('\n', at) - begin);
}

bool ownerIsProcessZero(const std::string& line) {
    // The space is part of the comparison, so a line ending in " 10" does not count.
    return line.size() > 2 && line.compare(line.size() - 2, 2, " 0") == 0;
}

std::vector<uint8_t> publishedRegionBytes() {
    std::vector<uint8_t> bytes(kZmqKeloDataSize);
    // Copied inside the lock, so that a writer holding the same lock cannot change the region
    // halfway through.
    MemoryShared::create(kPublishRegionName)->withLocked([&](uint8_t* region, size_t) {
        std::memcpy(bytes.data(), region, bytes.size());
    });
    return bytes;
}

void RecordingCommands::triggerHapticPulse(int device, int intensity) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Pulses.push_back({device, intensity});
}

void RecordingCommands::triggerHapticPulseM1(int device, float a, float b, float c) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_M1.push_back({device, a, b, c});
}

std::vector<RecordingCommands::Pulse> RecordingCommands::pulses() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Pulses;
}

std::vector<RecordingCommands::M1> RecordingCommands::m1Pulses() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_M1;
}

size_t RecordingCommands::pulseCount() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Pulses.size();
}

ZmqMessage routerRequest(std::initializer_list<std::pair<size_t, uint8_t>> bytes) {
    ZmqMessage m{};
    // Bytes that are not named stay zero, and a repeated offset takes its last value.
    for (auto [offset, value] : bytes) m[offset] = value;
    return m;
}

ZmqMessage customMessage(uint32_t type, std::initializer_list<float> floats) {
    ZmqMessage m{};
    frame::putU32(m.data(), 0, type);
    // Floats follow each other without gaps, so the third lies at kPayloadOffset + 8. The caller
    // must not pass more than the message holds.
    size_t at = kPayloadOffset;
    for (float f : floats) {
        frame::putF32(m.data(), at, f);
        at += 4;
    }
    return m;
}

namespace {
// Tells the fixture's own markers from a test's commands; a test's text must not begin with it.
constexpr const char* kMarkerPrefix = "zmq-fixture-marker-";
}  // namespace

class ZmqContextTest::MarkerListener final : public IKeloKeyEvents {
public:
    void OnCalibration() override {}
    void OnButtonPressed(int, unsigned) override {}
    void OnButtonRelease(int, unsigned) override {}
    void OnButtonDoubleClicked(int, unsigned) override {}
    void OnClientCommand(const char* text) override {
        std::lock_guard<std::mutex> lock(mutex);
        texts.emplace_back(text);
    }
    std::vector<std::string> all() const {
        std::lock_guard<std::mutex> lock(mutex);
        return texts;
    }
    mutable std::mutex mutex;
    std::vector<std::string> texts;
};

ZmqContextTest::ZmqContextTest() : m_Marker(std::make_unique<MarkerListener>()) {
    // Registered before the context exists, so the context never works without the listener in
    // place.
    events.setKeyListener(m_Marker.get());
    context = std::make_unique<ZMQContext>(events, commands);
}

ZmqContextTest::~ZmqContextTest() {
    // The sockets close first, since a ZeroMQ context waits for its sockets when it ends. The
    // listener is removed only after the ZMQContext is gone, so that nothing is left to call it.
    m_Sub.reset();
    m_RouterClient.reset();
    m_DealerPeer.reset();
    context.reset();
    events.setKeyListener(nullptr);
}

void ZmqContextTest::open() {
    // A port found free may be taken by a test running beside this one before
    // it is bound: then three others are tried.
    ZmqInit result = ZmqInit::BindFailed;
    for (int attempt = 0; attempt < 5 && result != ZmqInit::Ok; ++attempt) {
        // Written anew on each try, because initZMQ is to meet the fresh ports.
        ports = configureZmqPorts();
        result = context->initZMQ();
    }
    ASSERT_EQ(result, ZmqInit::Ok);
    context->StartZmqWork();
}

KELO_PACKED_RECORD_ACCESS zmq::socket_t& ZmqContextTest::subscriber() {
    if (m_Sub) return *m_Sub;
    m_Sub.emplace(clients, zmq::socket_type::sub);
    m_Sub->set(zmq::sockopt::linger, 0);
    m_Sub->set(zmq::sockopt::subscribe, "");
    m_Sub->connect(loopbackEndpoint(ports.pub));
    // A PUB socket drops what it sends before the subscription reaches it.
    const KeloData probe{};
    // Publishes probes until one arrives, which proves that the subscription is in force; 500
    // waits of 10 ms bound this to about 5 seconds.
    for (int i = 0; i < 500; ++i) {
        context->SetWithWindowsKeloData(probe, false);
        if (receiveWithin(*m_Sub, 10)) break;
    }
    // More probes may still be on their way. Reading until 20 ms pass in silence keeps them from
    // being taken for the test's own data.
    while (receiveWithin(*m_Sub, 20)) {
    }
    return *m_Sub;
}

zmq::socket_t& ZmqContextTest::routerClient() {
    if (!m_RouterClient) m_RouterClient.emplace(dealerConnectedTo(clients, ports.router));
    return *m_RouterClient;
}

zmq::socket_t& ZmqContextTest::dealerPeer() {
    if (!m_DealerPeer) m_DealerPeer.emplace(dealerConnectedTo(clients, ports.dealer));
    return *m_DealerPeer;
}

std::optional<std::vector<uint8_t>> receiveWithin(zmq::socket_t& s, int timeoutMs) {
    zmq::pollitem_t item{s.handle(), 0, ZMQ_POLLIN, 0};
    // Zero means the time-out passed, and the caller then gets nullopt. An empty message is
    // different: it gives an empty vector.
    if (zmq::poll(&item, 1, std::chrono::milliseconds(timeoutMs)) <= 0) return std::nullopt;
    zmq::message_t message;
    if (!s.recv(message, zmq::recv_flags::dontwait)) return std::nullopt;
    const auto* bytes = static_cast<const uint8_t*>(message.data());
    return std::vector<uint8_t>(bytes, bytes + message.size());
}

zmq::socket_t dealerConnectedTo(zmq::context_t& clients, int port) {
    zmq::socket_t s(clients, zmq::socket_type::dealer);
    // Without this, unsent messages could hold up the end of the context.
    s.set(zmq::sockopt::linger, 0);
    s.connect(loopbackEndpoint(port));
    return s;
}

LoopbackSubscriber::LoopbackSubscriber() {
    sub.set(zmq::sockopt::linger, 0);
    // Retries after 10 ms, so a publisher that binds later is found quickly.
    sub.set(zmq::sockopt::reconnect_ivl, 10);
    sub.set(zmq::sockopt::subscribe, "");
}

std::vector<uint8_t> feedUntilPublished(sim::VirtualKit& kit, zmq::socket_t& sub) {
    // Frames are fed repeatedly because the first ones may be published before the subscription
    // arrives. With no answer this takes at least 10 seconds (2000 waits of 5 ms) and returns an
    // empty vector.
    for (int i = 0; i < 2000; ++i) {
        KELO_WinForm::getInstance()->onLibUsbNewData(kit.next().bytes.data());
        if (auto m = receiveWithin(sub, 5)) return *m;
    }
    return {};
}

std::optional<std::vector<uint8_t>> ZmqContextTest::publishAndReceive(const KeloData& data, bool reset) {
    // Has to come before the publishing: the first call drains the socket and would swallow the
    // message.
    zmq::socket_t& sub = subscriber();
    context->SetWithWindowsKeloData(data, reset);
    return receiveWithin(sub);
}

std::optional<ZmqKeloData> ZmqContextTest::publishRecord(const KeloData& data, bool reset) {
    auto message = publishAndReceive(data, reset);
    // The size must match exactly before the bytes are copied into the record; a wrong size looks
    // the same to the caller as a time-out.
    if (!message || message->size() != sizeof(ZmqKeloData)) return std::nullopt;
    ZmqKeloData record;
    std::memcpy(&record, message->data(), sizeof record);
    return record;
}

void ZmqContextTest::sendRequest(const ZmqMessage& request, size_t length) {
    // A length below the full size sends a truncated request; it must not exceed the size of the
    // array.
    routerClient().send(zmq::buffer(request.data(), length), zmq::send_flags::none);
}

void ZmqContextTest::sendCustom(const ZmqMessage& message, size_t length) {
    dealerPeer().send(zmq::buffer(message.data(), length), zmq::send_flags::none);
}

// Messages from one dealer socket arrive in the order sent, so once the marker has come back, the
// custom messages sent before it have been handled too.
void ZmqContextTest::settleCustomMessages() {
    // The counter makes each marker new, so one from an earlier call cannot end the wait.
    const std::string marker = kMarkerPrefix + std::to_string(++m_Markers);
    ZmqMessage m = customMessage(eClientCommand);
    // The closing null goes along because the listener receives a C string: "zmq-fixture-marker-1"
    // takes 21 bytes.
    std::memcpy(m.data() + kPayloadOffset, marker.c_str(), marker.size() + 1);
    sendCustom(m);
    EXPECT_TRUE(waitFor([&] {
        for (const std::string& t : m_Marker->all())
            if (t == marker) return true;
        return false;
    })) << "the custom-message thread handles messages";
}

std::vector<std::string> ZmqContextTest::commandTexts() const {
    std::vector<std::string> out;
    for (const std::string& t : m_Marker->all())
        if (t.rfind(kMarkerPrefix, 0) != 0) out.push_back(t);
    return out;
}

}  // namespace kelo::test
