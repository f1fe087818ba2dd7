// Datagrams of any bytes through the network path: the classifier, then the
// UDP receiver over a socket that hands them out one by one, the network
// link that keeps the headset's inertial record, and the router behind it.
// The input is a block stream (block_stream.h): the switches, then one
// datagram a block.
//
// The classifier reads only what it is given and names only bytes inside
// the datagram; an echo request is answered with its own bytes and nothing
// else is; what reaches the router is the classified part of the datagram
// (cut to the read block); the inertial sample stays finite and the
// published record too.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <vector>

#include "core/data_links.h"
#include "datagram_socket_feed.h"
#include "fuzz_support.h"
#include "block_stream.h"
#include "transport/kudp.h"
#include "wire/datagram.h"

using namespace kelo;
using namespace kelo::fuzz;
using namespace kelo::wire;

namespace {
void checkClass(const uint8_t* data, size_t size) {
    const DatagramClass c = classifyDatagram(size == 0 ? nullptr : data, size);
    if (c.dispatchOffset > size || c.dispatchLength > size - c.dispatchOffset) std::abort();
    if (c.imuRecord && (c.imuRecord < data || size_t(c.imuRecord - data) + kHeadsetPayloadLength > size))
        std::abort();
    if (c.imuRecord && c.kind != DatagramKind::Headset) std::abort();
}

// What the router was handed, checked against what the classifier said of
// the datagram that carried it.
class CheckingSink final : public IFrameSink {
public:
    explicit CheckingSink(FuzzContext& fuzz) : m_Fuzz(fuzz) {}
    void expect(const Bytes& datagram) {
        const DatagramClass c = classifyDatagram(datagram.empty() ? nullptr : datagram.data(), datagram.size());
        const size_t length = std::min(c.dispatchLength, kReadBlockSize);
        m_Expected.assign(datagram.begin() + ptrdiff_t(c.dispatchOffset),
                          datagram.begin() + ptrdiff_t(c.dispatchOffset + length));
    }
    void DisPatchData(const uint8_t* block, size_t length) override {
        if (!std::equal(block, block + length, m_Expected.begin(), m_Expected.end())) std::abort();
        m_Fuzz.dispatch(block, length);
        m_Fuzz.checkPublished();
    }

private:
    FuzzContext& m_Fuzz;
    Bytes m_Expected;
};
}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    prepareFuzzerProcess(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    FuzzContext fuzz;
    fuzz.context().EnableDataCheck((data[0] & kDataCheckOn) != 0);
    auto feed = std::make_shared<DatagramFeed>();
    FuzzClock clock;
    KUDP udp(0, [feed] { return std::make_unique<FedDatagramSocket>(feed); }, clock);
    NetworkLink link(clock, udp, fuzz.context().trackingState());
    CheckingSink sink(fuzz);

    BlockStreamReader reader{{data + 1, size - 1}};
    std::span<const uint8_t> block;
    while (reader.next(block)) {
        checkClass(block.data(), block.size());
        const Bytes datagram(block.begin(), block.end());
        const bool echo = classifyDatagram(datagram.data(), datagram.size()).kind == DatagramKind::EchoRequest;
        feed->queue.push_back(datagram);
        sink.expect(datagram);
        while (!feed->queue.empty()) link.poll(sink, 0, 0);  // the idle time is the USB link's alone
        // Only an echo request is answered, and with its own bytes.
        if (feed->sent.size() != (echo ? 1u : 0u) || (echo && feed->sent.front() != datagram)) std::abort();
        feed->sent.clear();
        const HeadImuRecord sample = link.inertialSample();
        for (float value : sample.values)
            if (!std::isfinite(value)) std::abort();
    }
    return 0;
}
