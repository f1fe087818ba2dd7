#pragma once
// The port numbers the host application leaves in shared memory.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/named_region.h"

namespace kelo {

class MemoryShared;

constexpr const char* kPortRegionName = "ALVR_DRIVER_FILEMAPPING_0B124897-7730-4B84-AA32-088E9B92851F";
// Region layout: i32 text length at 0, then the JSON text.
constexpr size_t kPortLengthOffset = 0;
constexpr size_t kPortTextOffset = 4;
constexpr int32_t kPortTextMaxLength = int32_t(platform::kNamedRegionSize - kPortTextOffset);

constexpr const char* kReceiveDataPortKey = "ReceiveDataPort";
constexpr const char* kZmqPubPortKey = "ZmqPUBScoketPort";
constexpr const char* kZmqReceivePortKey = "ZmqReceiveScoketPort";
constexpr const char* kCustomMsgPortKey = "CustomMsgSocketPort";
constexpr std::array<const char*, 4> kKnownPortKeys = {kReceiveDataPortKey, kZmqPubPortKey, kZmqReceivePortKey,
                                                       kCustomMsgPortKey};
constexpr int kNoPort = -1;
// A member outside this range names no port and reads as a missing one.
constexpr int kLowestPort = 1;
constexpr int kHighestPort = 65535;
constexpr bool isPortNumber(int64_t value) { return value >= kLowestPort && value <= kHighestPort; }

class PortManager {
public:
    using RegionCopy = std::array<uint8_t, platform::kNamedRegionSize>;

    // Reads the process-wide port region once, waiting for its mutex as
    // long as another holder keeps it.
    PortManager();
    // As PortManager(), but gives up (nothing) when another holder keeps the
    // mutex past timeoutMs.
    static std::optional<PortManager> readWithin(int64_t timeoutMs);
    // Parses a copy of the region's bytes.
    explicit PortManager(const RegionCopy& region);

    // The integer member key of the configuration, or kNoPort when it is
    // missing, no integer, or outside kLowestPort … kHighestPort (logged).
    int GetPort(const std::string& key) const;

    // The length field of the copy and the text it names ("" when the length
    // is out of range).
    int32_t textLength() const;
    std::string text() const;

    // Created on first use and held until the process ends.
    static std::shared_ptr<MemoryShared> portRegion();

private:
    void parse();

    RegionCopy m_Region{};
    nlohmann::json m_Config;
};

// Host side: stores length and text under the region's mutex. False when the
// text does not fit or the region is unavailable.
bool writePortConfiguration(const std::string& json);
// The same into region bytes the caller already holds locked (for a
// read-modify-write in one locked access). False when the text does not fit.
bool storePortConfiguration(uint8_t* region, size_t size, const std::string& json);

}  // namespace kelo
