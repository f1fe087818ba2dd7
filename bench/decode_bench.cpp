// One enciphered 0x69 controller frame through decipher, CRC check, decoding
// and publication into the published record, with a publisher that does
// nothing: the decoder's own cost per frame. The same for the bridge's float
// records, head and both hands in turn, and for the first generation's right
// hand frame (its inertial filter step included). Last, the same 0x69 frame
// through the device context's USB entry: dispatch, decoder and the
// publisher's handle, with the publishing threads not started. And a flood of
// frames from the bridge through the UDP receiver, one datagram per receive.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/logging.h"
#include "core/kelo_winform.h"
#include "wire/crc8.h"
#include "wire/frame_fields.h"
#include "base/client_events.h"
#include "decode/kelo_zeromq.h"
#include "transport/kudp.h"
#include "wire/xxtea.h"
#include "discarding_record_sink.h"
#include "scratch_folders.h"

namespace {

// Items per second, and the time of one item as the counter name.
void countItems(benchmark::State& state, const char* name) {
    state.SetItemsProcessed(state.iterations());
    state.counters[name] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A decoder and its tracking state in the scratch folders, with the log off.
// No "sFrameKey" here: the bench must not touch the user's settings, and the
// cipher costs the same with the all-zero key.
struct BenchDecoder {
    BenchDecoder() {
        kelo::bench::useScratchFolders();
        kelo::log::logHandle()->set_level(spdlog::level::off);
    }
    kelo::bench::DiscardingRecordSink publisher;
    kelo::ClientEvents events;
    kelo::OutboundFrames outbound;
    kelo::FixedHeadImu imu{kelo::initialNetworkImuRecord()};
    kelo::TrackingState tracking{kelo::platform::SystemClock::instance(), events, publisher};
    kelo::KELO_ZeroMQ decoder{
        {kelo::platform::SystemClock::instance(), tracking, events, publisher, publisher, imu, outbound}};
};

// 0x69 right-controller frames with a running sequence number, as a live
// controller sends them; enciphered with the all-zero key when asked.
std::array<std::array<uint8_t, 64>, 256> controllerFrames(bool enciphered) {
    std::array<uint8_t, 64> plain{};
    plain[0] = 0x69;
    plain[1] = 1;
    plain[2] = 3;
    plain[8] = 0x20;   // 2 m in front of the base station
    plain[9] = 0x4E;
    plain[12] = 0x10;  // w = 1
    plain[13] = 0x27;
    plain[35] = 80;
    std::array<std::array<uint8_t, 64>, 256> wire;
    for (size_t i = 0; i < wire.size(); ++i) {
        wire[i] = plain;
        wire[i][4] = uint8_t(i);
        kelo::sealFrame(wire[i].data());
        if (enciphered) kelo::xxtea::encipherFrame(wire[i].data() + 2, kelo::xxtea::Key{});
    }
    return wire;
}

void BM_ControllerFrame69(benchmark::State& state) {
    BenchDecoder bench;
    kelo::KELO_ZeroMQ& decoder = bench.decoder;
    const kelo::TrackingState& tracking = bench.tracking;
    decoder.EnableDataCheck(true);
    const auto wire = controllerFrames(true);

    std::array<uint8_t, 64> frame;
    uint8_t sequence = 0;
    for (auto _ : state) {
        frame = wire[sequence++];
        decoder.DevodeData69(frame.data());
        benchmark::ClobberMemory();
    }
    if (tracking.GetPublishedData().rightHand.battery != 80) state.SkipWithError("frame was not decoded");
    countItems(state, "ns_per_frame");
}
BENCHMARK(BM_ControllerFrame69);

void BM_BridgeRecord55(benchmark::State& state) {
    BenchDecoder bench;
    kelo::KELO_ZeroMQ& decoder = bench.decoder;
    const kelo::TrackingState& tracking = bench.tracking;

    constexpr uint32_t kDevices[] = {256, 512, 513};
    std::array<std::array<uint8_t, 172>, 3> records{};
    for (size_t d = 0; d < records.size(); ++d) {
        uint8_t* r = records[d].data();
        r[0] = 0x55;
        kelo::frame::putU32(r, 8, kDevices[d]);
        kelo::frame::putF32(r, 12, 80.0f);
        for (size_t k = 24; k <= 48; k += 4) kelo::frame::putF32(r, k, 0.25f * float(k));
        kelo::frame::putF32(r, 36, 1.0f);  // w
        for (size_t k = 76; k <= 96; k += 4) kelo::frame::putF32(r, k, 0.01f * float(k));
        kelo::frame::putF32(r, 124, 0.5f);
        kelo::frame::putF32(r, 128, -0.5f);
        kelo::frame::putF32(r, 136, 3.5f);
    }
    size_t next = 0;
    for (auto _ : state) {
        decoder.DevodeData55(records[next].data(), records[next].size());
        next = next + 1 == records.size() ? 0 : next + 1;
        benchmark::ClobberMemory();
    }
    // The head record comes first: even a single iteration decodes it.
    if (tracking.GetPublishedData().head.position.x != 6.0f) state.SkipWithError("record was not decoded");
    countItems(state, "ns_per_record");
}
BENCHMARK(BM_BridgeRecord55);

void BM_HandFrame(benchmark::State& state) {
    BenchDecoder bench;
    kelo::KELO_ZeroMQ& decoder = bench.decoder;
    const kelo::TrackingState& tracking = bench.tracking;
    decoder.SetFrameKey(kelo::xxtea::Key{});

    // A right hand frame with the head: hand at rest, 1 g on its z axis.
    std::array<uint8_t, 64> plain{};
    plain[0] = 0x11;
    kelo::frame::putI16(plain.data(), 1, 1000);
    kelo::frame::putI16(plain.data(), 3, 2000);
    kelo::frame::putI16(plain.data(), 5, 30000);
    kelo::frame::putI16(plain.data(), 11, 981);
    plain[20] = 128;
    plain[21] = 128;
    plain[22] = 80;
    kelo::frame::putI16(plain.data(), 49, 10000);  // head w
    std::array<std::array<uint8_t, 64>, 256> wire;
    for (size_t i = 0; i < wire.size(); ++i) {
        wire[i] = plain;
        wire[i][24] = uint8_t(i);
        wire[i][59] = uint8_t(i);
        kelo::sealFrame(wire[i].data());
        kelo::xxtea::encipherFrame(wire[i].data() + 1, kelo::xxtea::Key{});
    }

    std::array<uint8_t, 64> frame;
    uint8_t sequence = 0;
    for (auto _ : state) {
        frame = wire[sequence++];
        decoder.DecodeHandFrame(frame.data());
        benchmark::ClobberMemory();
    }
    if (tracking.GetPublishedData().rightHand.sequence != uint8_t(sequence - 1)) state.SkipWithError("frame was not decoded");
    countItems(state, "ns_per_frame");
}
BENCHMARK(BM_HandFrame);

void BM_UsbEntry(benchmark::State& state) {
    kelo::bench::useScratchFolders();
    kelo::KELO_WinForm* context = kelo::KELO_WinForm::getInstance();
    kelo::log::logHandle()->set_level(spdlog::level::off);
    const auto wire = controllerFrames(false);
    uint8_t sequence = 0;
    for (auto _ : state) {
        context->onLibUsbNewData(wire[sequence++].data());
        benchmark::ClobberMemory();
    }
    if (context->GetData().rightHand.battery != 80) state.SkipWithError("frame was not decoded");
    countItems(state, "ns_per_frame");
}
BENCHMARK(BM_UsbEntry);

// Bursts of 64 frames queued on loopback (sent while the clock is paused),
// then taken by the receiver one RecUdpData each, as the work thread does
// while a bridge floods it.
void BM_UdpFlood(benchmark::State& state) {
    kelo::bench::useScratchFolders();
    kelo::log::logHandle()->set_level(spdlog::level::off);
    constexpr size_t kBurst = 64;
    kelo::KUDP udp(0);
    const int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(udp.LocalPort());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto wire = controllerFrames(false);
    std::array<iovec, kBurst> parts{};
    std::array<mmsghdr, kBurst> messages{};
    for (size_t i = 0; i < kBurst; ++i) {
        parts[i] = {const_cast<uint8_t*>(wire[i].data()), wire[i].size()};
        messages[i].msg_hdr.msg_name = &to;
        messages[i].msg_hdr.msg_namelen = sizeof to;
        messages[i].msg_hdr.msg_iov = &parts[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    std::array<uint8_t, kelo::kReadBlockSize> block{};
    bool whole = true;
    for (auto _ : state) {
        state.PauseTiming();
        for (size_t sent = 0; sent < kBurst;) {
            const int n = ::sendmmsg(sender, messages.data() + sent, unsigned(kBurst - sent), 0);
            if (n <= 0) break;
            sent += size_t(n);
        }
        state.ResumeTiming();
        for (size_t i = 0; i < kBurst; ++i) {
            uint32_t kind = 0;
            const uint8_t* payload = nullptr;
            whole = udp.RecUdpData(block.data(), kind, payload) == int(kelo::kFrameSize) && whole;
        }
        benchmark::ClobberMemory();
    }
    ::close(sender);
    if (!whole) state.SkipWithError("a datagram was not received");
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kBurst));
    state.counters["ns_per_datagram"] = benchmark::Counter(double(state.iterations()) * double(kBurst),
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_UdpFlood);

}  // namespace

BENCHMARK_MAIN();
