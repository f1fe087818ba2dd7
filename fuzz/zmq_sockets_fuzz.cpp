// The ROUTER and DEALER sockets of a real ZeroMQ context, bound on loopback
// ports and served by its threads, fed by two client DEALER sockets with
// messages of any shape (zmq_input.h): any number of frames of any length
// from 0 to 255 bytes. The context lives for the whole run, as a host's does.
//
// Before and after each input a marker on each socket (an M1 pulse for the
// ROUTER, a command text for the DEALER, 64 bytes each) waits until its
// thread has handled all before it; then what the messages did is the one
// their bytes predict: the first frame is the request or message (a shorter
// one keeps the rest of the one before it, a longer one counts its whole
// length), M1 pulses with their device and parameters, the flag bits, the
// haptic requests, the head centre, the ceiling mode, the command texts and
// the heading offset.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <zmq.h>

#include "base/client_events.h"
#include "base/packed_record_access.h"
#include "fuzz_support.h"
#include "platform/port_manager.h"
#include "publish/zmq_context.h"
#include "publish/zmq_messages.h"
#include "support/free_ports.h"
#include "wire/frame_fields.h"
#include "zmq_input.h"

using namespace kelo;
using namespace kelo::fuzz;

namespace {
// A marker that has not come through by then is a hang.
constexpr auto kMarkerWait = std::chrono::seconds(10);
constexpr int kMarkerDevice = -7;  // no device of the kit
constexpr const char* kMarkerPrefix = "fuzz-marker-";

struct M1Pulse {
    int device;
    uint32_t a, b, c;  // the parameters' bits (NaN included)
    bool operator==(const M1Pulse&) const = default;
};

uint32_t bitsOf(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

class Recorder final : public IDeviceCommands, public IKeloKeyEvents {
public:
    void triggerHapticPulse(int, int) override {}
    void triggerHapticPulseM1(int device, float a, float b, float c) override {
        std::lock_guard lock(m_Mutex);
        m_M1.push_back({device, bitsOf(a), bitsOf(b), bitsOf(c)});
    }
    void OnCalibration() override {}
    void OnButtonPressed(int, unsigned) override {}
    void OnButtonRelease(int, unsigned) override {}
    void OnButtonDoubleClicked(int, unsigned) override {}
    void OnClientCommand(const char* text) override {
        std::lock_guard lock(m_Mutex);
        m_Texts.emplace_back(text);
    }

    // Everything recorded since the last take.
    std::vector<M1Pulse> takeM1() {
        std::lock_guard lock(m_Mutex);
        return std::exchange(m_M1, {});
    }
    std::vector<std::string> takeTexts() {
        std::lock_guard lock(m_Mutex);
        return std::exchange(m_Texts, {});
    }
    template <typename Seen>
    bool waitFor(Seen seen) {
        const auto until = std::chrono::steady_clock::now() + kMarkerWait;
        while (std::chrono::steady_clock::now() < until) {
            {
                std::lock_guard lock(m_Mutex);
                if (seen(m_M1, m_Texts)) return true;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        return false;
    }

private:
    std::mutex m_Mutex;
    std::vector<M1Pulse> m_M1;
    std::vector<std::string> m_Texts;
};

void* clientSocket(void* context, int port) {
    void* s = zmq_socket(context, ZMQ_DEALER);
    const int linger = 0;
    zmq_setsockopt(s, ZMQ_LINGER, &linger, sizeof linger);
    if (zmq_connect(s, fmt::format("tcp://127.0.0.1:{}", port).c_str()) != 0) std::abort();
    return s;
}

void sendMessage(void* socket, const std::vector<Bytes>& frames) {
    for (size_t i = 0; i < frames.size(); ++i) {
        const int more = i + 1 < frames.size() ? ZMQ_SNDMORE : 0;
        if (zmq_send(socket, frames[i].data(), frames[i].size(), more) != int(frames[i].size())) std::abort();
    }
}

struct Harness {
    Recorder recorder;
    ClientEvents events;
    std::unique_ptr<ZMQContext> context;
    void* clients = nullptr;
    void* router = nullptr;  // connected to the library's ROUTER socket
    void* dealer = nullptr;  // connected to the library's DEALER socket
    int markers = 0;
    // The markers last sent: the threads' last request and message.
    ZmqMessage routerMarker{};
    ZmqMessage dealerMarker{};

    Harness() {
        events.setKeyListener(&recorder);
        const int pub = test::freeTcpPort();
        int routerPort, dealerPort;
        do routerPort = test::freeTcpPort(); while (routerPort == pub);
        do dealerPort = test::freeTcpPort(); while (dealerPort == pub || dealerPort == routerPort);
        if (!writePortConfiguration(fmt::format(R"({{"{}":{},"{}":{},"{}":{}}})", kZmqPubPortKey, pub,
                                                kZmqReceivePortKey, routerPort, kCustomMsgPortKey, dealerPort)))
            std::abort();
        context = std::make_unique<ZMQContext>(events, recorder);
        if (context->initZMQ() != ZmqInit::Ok) std::abort();
        context->StartZmqWork();
        clients = zmq_ctx_new();
        router = clientSocket(clients, routerPort);
        dealer = clientSocket(clients, dealerPort);
    }

    // Until both threads have handled everything sent so far.
    void settle() {
        const int n = ++markers;
        ZmqMessage& m1 = routerMarker;
        m1 = {};
        m1[0] = kM1HapticRequest;
        frame::putU32(m1.data(), kM1DeviceOffset, uint32_t(kMarkerDevice));
        frame::putU32(m1.data(), kM1ParameterOffsets[0], uint32_t(n));
        sendMessage(router, {Bytes(m1.begin(), m1.end())});
        ZmqMessage& text = dealerMarker;
        text = {};
        frame::putU32(text.data(), 0, eClientCommand);
        const std::string marker = kMarkerPrefix + std::to_string(n);
        std::memcpy(text.data() + kPayloadOffset, marker.c_str(), marker.size() + 1);
        sendMessage(dealer, {Bytes(text.begin(), text.end())});
        const M1Pulse expected{kMarkerDevice, uint32_t(n), 0, 0};
        const bool seen = recorder.waitFor([&](const std::vector<M1Pulse>& m1s, const std::vector<std::string>& texts) {
            return !m1s.empty() && m1s.back() == expected && !texts.empty() && texts.back() == marker;
        });
        if (!seen) std::abort();
    }
};

Harness& harness() {
    static Harness* h = new Harness();  // for the whole run, as a host's context
    return *h;
}

// What the messages of one input make the threads do.
struct Prediction {
    ZmqMessage request{};  // as the thread last received it
    ZmqMessage custom{};
    std::vector<M1Pulse> m1;
    std::optional<uint8_t> clientFlag;
    uint32_t hapticRequests = 0;
    std::optional<ZmqVector3> hmdCenter;
    std::optional<uint8_t> ceilingMode;
    std::vector<std::string> texts;
    std::optional<float> headingOffset;

    void routerMessage(const std::vector<Bytes>& frames) {
        const Bytes& first = frames.front();
        std::copy_n(first.begin(), std::min(first.size(), request.size()), request.begin());
        switch (requestKind(request)) {
            case RequestKind::eM1Haptic:
                m1.push_back({int(frame::u32(request.data(), kM1DeviceOffset)),
                              frame::u32(request.data(), kM1ParameterOffsets[0]),
                              frame::u32(request.data(), kM1ParameterOffsets[1]),
                              frame::u32(request.data(), kM1ParameterOffsets[2])});
                break;
            case RequestKind::eFlagSet: clientFlag = 1; break;
            case RequestKind::eFlagClear: clientFlag = 0; break;
            case RequestKind::eHaptic: ++hapticRequests; break;
        }
    }

    void dealerMessage(const std::vector<Bytes>& frames) {
        const Bytes& first = frames.front();
        std::copy_n(first.begin(), std::min(first.size(), custom.size()), custom.begin());
        if (first.size() < kMessageTypeSize) return;
        const uint8_t* p = custom.data();
        switch (frame::u32(p, 0)) {
            case eSetHmdCenter: {
                const ZmqVector3 c{frame::f32(p, 4), frame::f32(p, 8), frame::f32(p, 12)};
                if (std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.z)) hmdCenter = c;
                break;
            }
            case eSetCellingMode: ceilingMode = p[kPayloadOffset]; break;
            case eClientCommand: {
                const size_t end = std::min(first.size(), kZmqMessageSize);
                const std::string text(reinterpret_cast<const char*>(p + kPayloadOffset), end - kPayloadOffset);
                texts.push_back(text.substr(0, text.find('\0')));
                break;
            }
            case eSetHeadingOffset:
                if (std::isfinite(frame::f32(p, kPayloadOffset))) headingOffset = frame::f32(p, kPayloadOffset);
                break;
            default: break;
        }
    }
};

// A publication, so that the record shows the client state as it is now.
KELO_PACKED_RECORD_ACCESS void publishEmptyRecord(ZMQContext& context) { context.SetWithWindowsKeloData(KeloData{}, false); }

bool sameCentre(const ZmqVector3& a, const ZmqVector3& b) {
    return bitsOf(a.x) == bitsOf(b.x) && bitsOf(a.y) == bitsOf(b.y) && bitsOf(a.z) == bitsOf(b.z);
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    prepareFuzzerProcess(argc, argv);
    harness();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Harness& h = harness();
    h.settle();
    h.recorder.takeM1();
    h.recorder.takeTexts();
    float ignored;
    h.context->TakeHeadingOffset(ignored);
    const ZmqVector3 centreBefore = h.context->record().hmdCenter();
    const uint8_t ceilingBefore = h.context->record().ceilingMode();
    publishEmptyRecord(*h.context);
    const uint8_t flagBefore = h.context->record().last().clientFlags[1];
    const uint32_t hapticsBefore = h.context->hapticRequestCount();

    Prediction expected;
    expected.request = h.routerMarker;
    expected.custom = h.dealerMarker;
    ZmqInputReader reader{{data, size}};
    ZmqInputMessage message;
    while (reader.next(message)) {
        sendMessage(message.toRouter ? h.router : h.dealer, message.frames);
        if (message.toRouter) expected.routerMessage(message.frames);
        else expected.dealerMessage(message.frames);
    }
    h.settle();

    std::vector<M1Pulse> m1 = h.recorder.takeM1();
    m1.pop_back();  // the marker
    if (m1 != expected.m1) std::abort();
    std::vector<std::string> texts = h.recorder.takeTexts();
    texts.pop_back();
    if (texts != expected.texts) std::abort();
    if (h.context->hapticRequestCount() - hapticsBefore != expected.hapticRequests) std::abort();
    publishEmptyRecord(*h.context);
    if (h.context->record().last().clientFlags[1] != expected.clientFlag.value_or(flagBefore)) std::abort();
    if (!sameCentre(h.context->record().hmdCenter(), expected.hmdCenter.value_or(centreBefore))) std::abort();
    if (h.context->record().ceilingMode() != expected.ceilingMode.value_or(ceilingBefore)) std::abort();
    float offset = 0.0f;
    const bool pending = h.context->TakeHeadingOffset(offset);
    if (pending != expected.headingOffset.has_value()) std::abort();
    if (pending && bitsOf(offset) != bitsOf(*expected.headingOffset)) std::abort();
    return 0;
}
