#pragma once
// The library as the figures use it: in a scratch folder of its own (its
// settings, logs and named regions away from the user's), its log and its
// console lines off, opened with ZeroMQ on loopback ports that were free,
// the data check on with the all-zero frame key.
#include <cstdint>
#include <string>
#include <vector>

#include "kelo/kelo_data.h"
#include "wire/frame.h"

namespace kelo::bench {

// Before the library's first use.
void prepareProcess();
// The scratch folder every figure writes into.
std::string scratchFolder();

struct LibraryPorts {
    int udp = 0, pub = 0, router = 0, dealer = 0;
};

enum class OpenMode { Usb, Network, File };

// Writes the port configuration and opens the library in mode (a file mode
// replays path); the reason when it fails.
bool openLibrary(OpenMode mode, const LibraryPorts& ports, std::string& reason, const std::string& path = {});
LibraryPorts freeLibraryPorts();

// The wide path EnalebFileDataMode takes.
std::wstring widePath(const std::string& path);

// The published record region's event, mapped read-only: its sequence goes
// up by one with every publication (docs/named-regions.md).
class PublicationCounter {
public:
    PublicationCounter();
    ~PublicationCounter();
    PublicationCounter(const PublicationCounter&) = delete;
    PublicationCounter& operator=(const PublicationCounter&) = delete;
    bool ok() const { return m_Sequence != nullptr; }
    uint32_t count() const { return __atomic_load_n(m_Sequence, __ATOMIC_ACQUIRE); }
    // The region's first bytes as last published.
    std::vector<uint8_t> record(size_t bytes) const;

private:
    void* m_Event = nullptr;
    const uint32_t* m_Sequence = nullptr;
    void* m_Data = nullptr;
};

// Resident memory of the process, from /proc/self/status, in MB.
double residentMegabytes();

}  // namespace kelo::bench
