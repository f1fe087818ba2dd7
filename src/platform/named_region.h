#pragma once
// Named regions shared between processes of one user: a 4096-byte data file,
// a process-shared robust mutex and a pulse event, each a file in the per-user
// runtime folder (docs/named-regions.md describes the format for other
// programs).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/private_file.h"

namespace kelo::platform {

constexpr size_t kNamedRegionSize = 4096;
constexpr const char* kNamedRegionFolderName = "KeloSDK";
constexpr const char* kMutexSuffix = "_mutex";
constexpr const char* kEventSuffix = "_event";

// Companion file layouts.
constexpr uint32_t kMutexReadyMarker = 0x58544D4B;  // "KMTX" little-endian
constexpr size_t kMutexMarkerOffset = 0;
constexpr size_t kMutexObjectOffset = 8;
constexpr size_t kMutexFileSize = 64;  // marker, padding, pthread_mutex_t (40 bytes on x86-64)
constexpr uint32_t kEventReadyMarker = 0x5456454B;  // "KEVT" little-endian
constexpr size_t kEventMarkerOffset = 0;
constexpr size_t kEventSequenceOffset = 4;
constexpr size_t kEventFileSize = 8;

// How long an opener waits for the creator of a companion file to finish
// initialising it. A file still unmarked after that was abandoned halfway
// (its creator died or gave up) and is initialised again in place.
constexpr int64_t kCompanionGraceMs = 1000;

// The per-user runtime folder, created 0700 when missing. Empty (and logged)
// when it cannot be created, is not a directory of this user, or group or
// others may write to it.
std::string namedRegionFolder();

// A name is usable when it is a plain file name: not empty, no '/', no "..".
bool isValidRegionName(std::string_view name);

// What an attempt to take a region's mutex within a time came to.
enum class RegionLock {
    Held,         // taken: unlock() it
    Busy,         // another holder kept it past the time-out; nothing held
    Unavailable,  // as when lock() fails
};

class NamedRegion {
public:
    // Creates or opens NAME, NAME_mutex and NAME_event. Failures are logged;
    // the object then reports !mapped() and refuses to lock.
    explicit NamedRegion(const std::string& name);
    ~NamedRegion();
    NamedRegion(const NamedRegion&) = delete;
    NamedRegion& operator=(const NamedRegion&) = delete;

    const std::string& name() const { return m_Name; }
    // Data, mutex and event are all usable.
    bool mapped() const;
    uint8_t* data() const { return m_Data; }
    size_t size() const { return kNamedRegionSize; }

    // Blocks until the region's mutex is held; a holder that died is
    // recovered, and a data file that another process cut short is extended
    // again before anything touches it. False (and nothing held) when the
    // region is not mapped, the mutex is lost or the data file cannot be
    // made whole again.
    bool lock();
    // As lock(), but waits at most timeoutMs for another holder to let go.
    RegionLock lockWithin(int64_t timeoutMs);
    void unlock();

    // Wakes everybody waiting right now.
    void pulse();
    uint32_t pulseSequence() const;
    // Waits until the sequence differs from seen (a pulse after it was read)
    // or the time-out passes. True when a pulse came.
    bool waitForPulseAfter(uint32_t seen, int64_t timeoutMs);

private:
    struct Mapping {
        void* address = nullptr;
        size_t length = 0;
    };
    bool openAll(const std::string& folder);
    bool openData(const std::string& path);
    bool openMutex(const std::string& path);
    bool openEvent(const std::string& path);
    // lock() and lockWithin(); a negative time-out waits without bound.
    RegionLock take(int64_t timeoutMs);
    // Under the mutex: the data file is long enough for every access.
    bool dataFileWhole();
    // The event file can be touched without a fault.
    bool eventFileWhole() const;

    std::string m_Name;
    Mapping m_DataMap;
    Mapping m_MutexMap;
    Mapping m_EventMap;
    // Kept open: their sizes are checked before the mappings are touched.
    FileDescriptor m_DataFile;
    FileDescriptor m_MutexFile;
    FileDescriptor m_EventFile;
    uint8_t* m_Data = nullptr;
    void* m_Mutex = nullptr;          // pthread_mutex_t in the mutex file
    uint32_t* m_Sequence = nullptr;   // u32 in the event file
    // Written while holding the mutex; reported once it is released.
    bool m_HolderDied = false;
    bool m_DataRegrown = false;
    int m_DataExtendError = 0;
    // A failure that repeats at every access is logged when it starts.
    std::atomic<bool> m_ShortReported{false};
};

}  // namespace kelo::platform
