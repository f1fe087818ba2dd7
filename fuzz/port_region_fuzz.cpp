// The port region with any bytes: the length field, the text and every key
// lookup stay inside the region, and a lookup always gives the same answer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"
#include "platform/port_manager.h"

using namespace kelo;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::prepareFuzzerProcess(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PortManager::RegionCopy region{};
    std::memcpy(region.data(), data, std::min(size, region.size()));
    const PortManager ports(region);
    if (ports.text().size() > size_t(kPortTextMaxLength)) std::abort();
    for (const char* key : kKnownPortKeys) {
        if (ports.GetPort(key) != ports.GetPort(key)) std::abort();
    }
    ports.GetPort("");
    return 0;
}
