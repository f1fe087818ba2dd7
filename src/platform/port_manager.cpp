#include "platform/port_manager.h"

#include <cstring>

#include <fmt/format.h>

#include "base/logging.h"
#include "base/debugger_output.h"
#include "platform/memory_shared.h"

namespace kelo {
namespace {
// "PortManager 从KeloZoze共享内存中获取端口信息，端口名称:{}，值:{}" (port information taken
// from the host application's shared memory, port name, value) in GBK.
constexpr const char* kPortLookupTextGbk =
    "PortManager \xB4\xD3KeloZoze\xB9\xB2\xCF\xED\xC4\xDA\xB4\xE6\xD6\xD0\xBB\xF1\xC8\xA1\xB6\xCB\xBF"
    "\xDA\xD0\xC5\xCF\xA2\xA3\xAC\xB6\xCB\xBF\xDA\xC3\xFB\xB3\xC6:{}\xA3\xAC\xD6\xB5:{}";
}  // namespace

namespace {
int32_t readI32(const uint8_t* p) {
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}
void writeI32(uint8_t* p, int32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(uint32_t(value) >> (8 * i));
}
// A region that cannot be mapped leaves the copy zeroed: no configuration.
MemoryShared::Access copyInto(PortManager::RegionCopy& copy) {
    return [&copy](uint8_t* region, size_t size) { std::memcpy(copy.data(), region, std::min(size, copy.size())); };
}
bool lengthInRange(int32_t length) { return length >= 0 && length <= kPortTextMaxLength; }
// Unsigned first: a member beyond the int64 range has no int64 value.
bool isPortMember(const nlohmann::json& member) {
    if (member.is_number_unsigned()) {
        const uint64_t value = member.get<uint64_t>();
        return value >= uint64_t(kLowestPort) && value <= uint64_t(kHighestPort);
    }
    return member.is_number_integer() && isPortNumber(member.get<int64_t>());
}
}  // namespace

std::shared_ptr<MemoryShared> PortManager::portRegion() {
    // Leaked on purpose: the region stays attached for the life of the process.
    static std::shared_ptr<MemoryShared>* region = new std::shared_ptr<MemoryShared>(MemoryShared::create(kPortRegionName));
    return *region;
}

PortManager::PortManager() {
    portRegion()->withLocked(copyInto(m_Region));
    parse();
}

std::optional<PortManager> PortManager::readWithin(int64_t timeoutMs) {
    RegionCopy copy{};
    if (portRegion()->withLockedWithin(timeoutMs, copyInto(copy)) == platform::RegionLock::Busy) return std::nullopt;
    return PortManager(copy);
}

PortManager::PortManager(const RegionCopy& region) : m_Region(region) { parse(); }

int32_t PortManager::textLength() const { return readI32(m_Region.data() + kPortLengthOffset); }

std::string PortManager::text() const {
    const int32_t length = textLength();
    if (!lengthInRange(length)) return {};
    return std::string(reinterpret_cast<const char*>(m_Region.data() + kPortTextOffset), size_t(length));
}

void PortManager::parse() {
    // Exactly the announced bytes and never more. The parser ends its input at
    // a zero byte, so a length reaching into zero padding still reads the text;
    // other bytes after the JSON make it no configuration.
    const std::string configText = text();
    m_Config = nlohmann::json::parse(configText, nullptr, false);
}

int PortManager::GetPort(const std::string& key) const {
    int result = kNoPort;
    if (m_Config.is_object()) {
        auto member = m_Config.find(key);
        if (member != m_Config.end() && member->is_number_integer()) {
            // A number that is no port would be bound as some other port (its
            // low 16 bits): it counts as missing.
            if (isPortMember(*member)) {
                result = int(member->get<int64_t>());
            } else {
                KLOG_WARN("port configuration: {} = {} is not a port ({} … {}); taken as missing", key,
                          member->dump(), kLowestPort, kHighestPort);
            }
        }
    }
    // The text keeps its GBK bytes, as every GBK text of the system does.
    log::debugOutput(fmt::format(kPortLookupTextGbk, key, result));
    return result;
}

bool storePortConfiguration(uint8_t* region, size_t size, const std::string& json) {
    if (size < platform::kNamedRegionSize || json.size() > size_t(kPortTextMaxLength)) return false;
    writeI32(region + kPortLengthOffset, int32_t(json.size()));
    std::memcpy(region + kPortTextOffset, json.data(), json.size());
    // No tail of an earlier, longer text is left behind for readers that
    // look for the end of the text themselves.
    std::memset(region + kPortTextOffset + json.size(), 0, size_t(kPortTextMaxLength) - json.size());
    return true;
}

bool writePortConfiguration(const std::string& json) {
    if (json.size() > size_t(kPortTextMaxLength)) {
        KLOG_ERROR("port configuration of {} bytes does not fit the region", json.size());
        return false;
    }
    bool stored = false;
    PortManager::portRegion()->withLocked(
        [&](uint8_t* region, size_t size) { stored = storePortConfiguration(region, size, json); });
    return stored;
}

}  // namespace kelo
