// One side of two Wine processes sharing the named regions (run by
// shared_regions_test.sh):
//   region_peer hold JSON X Y Z   writes JSON as the port configuration and a
//                                 published record with the head at X Y Z,
//                                 says "ready", and holds both regions open
//                                 until its standard input ends
//   region_peer read              prints "ports TEXT" and "head X Y Z" as the
//                                 regions hold them now
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "platform/memory_shared.h"
#include "platform/port_manager.h"
#include "publish/zmq_kelo_data.h"

namespace {
constexpr int64_t kWaitMs = 2000;

int hold(const std::string& json, float x, float y, float z) {
    if (!kelo::writePortConfiguration(json)) {
        std::fprintf(stderr, "the port configuration was not written\n");
        return 1;
    }
    auto records = kelo::MemoryShared::create(kelo::kPublishRegionName);
    kelo::ZmqKeloData record{};
    record.headValid = 1;
    record.headPosition = {x, y, z};
    if (!records->withLocked([&](uint8_t* region, size_t) { std::memcpy(region, &record, sizeof record); })) {
        std::fprintf(stderr, "the published-record region was not written\n");
        return 1;
    }
    records->pulse();
    std::printf("ready\n");
    std::fflush(stdout);
    for (std::string line; std::getline(std::cin, line);) {
    }
    return 0;
}

int read() {
    const auto ports = kelo::PortManager::readWithin(kWaitMs);
    if (!ports) {
        std::fprintf(stderr, "the port configuration region stayed locked\n");
        return 1;
    }
    std::printf("ports %s\n", ports->text().c_str());
    kelo::ZmqKeloData record{};
    auto records = kelo::MemoryShared::create(kelo::kPublishRegionName);
    if (records->withLockedWithin(kWaitMs, [&](uint8_t* region, size_t) { std::memcpy(&record, region, sizeof record); }) !=
        kelo::platform::RegionLock::Held) {
        std::fprintf(stderr, "the published-record region was not read\n");
        return 1;
    }
    std::printf("head %g %g %g\n", record.headPosition.x, record.headPosition.y, record.headPosition.z);
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::string(argv[1]) == "hold")
        return hold(argv[2], std::strtof(argv[3], nullptr), std::strtof(argv[4], nullptr), std::strtof(argv[5], nullptr));
    if (argc == 2 && std::string(argv[1]) == "read") return read();
    std::fprintf(stderr, "usage: region_peer hold JSON X Y Z | region_peer read\n");
    return 2;
}
