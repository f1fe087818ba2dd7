// The datagram classifier over any bytes: it reads only what it is given and
// names only bytes inside the datagram.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "wire/datagram.h"

using namespace kelo::wire;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const DatagramClass c = classifyDatagram(size == 0 ? nullptr : data, size);
    if (c.dispatchOffset > size || c.dispatchLength > size - c.dispatchOffset) std::abort();
    if (c.imuRecord && (c.imuRecord < data || size_t(c.imuRecord - data) + kHeadsetPayloadLength > size))
        std::abort();
    if (c.imuRecord && c.kind != DatagramKind::Headset) std::abort();
    // What is to be dispatched is read, as the receiver copies it into a block.
    volatile uint8_t sum = 0;
    for (size_t i = 0; i < c.dispatchLength; ++i) sum = uint8_t(sum + data[c.dispatchOffset + i]);
    if (c.imuRecord)
        for (size_t i = 0; i < kHeadsetPayloadLength; ++i) sum = uint8_t(sum + c.imuRecord[i]);
    return 0;
}
