/*
 * Brings the library up for a measurement and observes it from outside. prepareProcess comes
 * first, then openLibrary with a set of ports; a PublicationCounter can be made once the library's
 * region files exist. The counter reads those files through mappings of its own, not through the
 * library's interface.
 */
#include "library_setup.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "base/logging.h"
#include "kelo/kelodevice.h"
#include "platform/port_manager.h"
#include "publish/zmq_kelo_data.h"
#include "scratch_folders.h"
#include "support/free_ports.h"

namespace kelo::bench {
namespace {
constexpr size_t kRegionBytes = 4096;
constexpr size_t kEventBytes = 8;
constexpr size_t kSequenceOffset = 4;
// The work loop starts half a second after the open.
constexpr auto kLoopStart = std::chrono::milliseconds(800);

void quiet() { kelo::log::logHandle()->set_level(spdlog::level::off); }

void* mapReadOnly(const std::string& path, size_t bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    void* at = ::mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    return at == MAP_FAILED ? nullptr : at;
}
}  // namespace

void prepareProcess() {
    useScratchFolders();
    quiet();
    // The table's own output is the results file; the library's lines stay off standard output.
    SetConfig_Bool("bConsoleOutput", false);
    // Set again, so the level is off whatever the configuration call did to it.
    quiet();
}

std::string scratchFolder() {
    const char* folder = std::getenv("XDG_RUNTIME_DIR");
    return folder ? folder : "/tmp";
}

LibraryPorts freeLibraryPorts() {
    // Brace order is the member order: the UDP port has to come first.
    return {kelo::test::freeUdpPort(), kelo::test::freeTcpPort(), kelo::test::freeTcpPort(), kelo::test::freeTcpPort()};
}

// Each byte becomes one wide character, so the path has to be plain ASCII.
std::wstring widePath(const std::string& path) { return std::wstring(path.begin(), path.end()); }

// The ports and the mode are set before OpenKeloDevice; Usb needs no mode call. Path is used in
// File mode only. When false is returned, reason says which step failed.
bool openLibrary(OpenMode mode, const LibraryPorts& ports, std::string& reason, const std::string& path) {
    const std::string json =
        fmt::format(R"({{"{}":{},"{}":{},"{}":{},"{}":{}}})", kReceiveDataPortKey, ports.udp, kZmqPubPortKey, ports.pub,
                    kZmqReceivePortKey, ports.router, kCustomMsgPortKey, ports.dealer);
    if (!writePortConfiguration(json)) {
        reason = "the port configuration could not be written";
        return false;
    }
    if (mode == OpenMode::Network) EnableUDPDateMode("");
    if (mode == OpenMode::File) EnalebFileDataMode(widePath(path).c_str());
    OpenKeloDevice();
    quiet();
    EnableDataCheck(true);
    if (GetKeloError() != 0) {
        reason = "the library could not bind its ZeroMQ sockets";
        return false;
    }
    std::this_thread::sleep_for(kLoopStart);
    if (mode == OpenMode::Network) {
        KeloLinkCounters counters{};
        KeloGetLinkCounters(&counters);
        // The bound port can differ from the one asked for, and frames sent to ports.udp would
        // then not arrive.
        if (counters.udpBoundPort != ports.udp) {
            reason = fmt::format("the library holds UDP port {}, not {}", counters.udpBoundPort, ports.udp);
            return false;
        }
    }
    return true;
}

// Opens without creating, so both files must exist by now. The sequence pointer is set only when
// both mappings succeeded, so ok() vouches for the record too; count() needs ok().
PublicationCounter::PublicationCounter() {
    const std::string base = scratchFolder() + "/KeloSDK/" + kPublishRegionName;
    m_Event = mapReadOnly(base + "_event", kEventBytes);
    m_Data = mapReadOnly(base, kRegionBytes);
    if (m_Event && m_Data)
        m_Sequence = reinterpret_cast<const uint32_t*>(static_cast<uint8_t*>(m_Event) + kSequenceOffset);
}

PublicationCounter::~PublicationCounter() {
    if (m_Event) ::munmap(m_Event, kEventBytes);
    if (m_Data) ::munmap(m_Data, kRegionBytes);
}

// Bytes must not exceed kRegionBytes, the mapping's size. The copy takes no lock, so a publication
// during it can mix two records. Empty when the region was not mapped.
std::vector<uint8_t> PublicationCounter::record(size_t bytes) const {
    const auto* data = static_cast<const uint8_t*>(m_Data);
    return data ? std::vector<uint8_t>(data, data + bytes) : std::vector<uint8_t>{};
}

double residentMegabytes() {
    std::ifstream status("/proc/self/status");
    // The figure is in kB after the six characters of the label, and atof skips the blanks and
    // stops at the unit: 20480 kB gives 20.0. Without such a line the result is 0.
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return 0.0;
}

}  // namespace kelo::bench
