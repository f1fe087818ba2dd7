#pragma once
// The files of a named region on Linux (docs/named-regions.md): the data file
// NAME, and the companion files NAME_mutex and NAME_event, each created
// initialised and marked, in the per-user runtime folder.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <utility>

#include "platform/named_mapping.h"
#include "platform/posix/descriptor.h"

namespace kelo::platform {

constexpr const char* kNamedRegionFolderName = "KeloSDK";
constexpr const char* kMutexSuffix = "_mutex";
constexpr const char* kEventSuffix = "_event";
// Every file of a region.
constexpr mode_t kRegionFileMode = 0600;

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

// A file of a region mapped shared, unmapped with the object; its descriptor
// is kept open, as sizes are checked before the mapping is touched.
class MappedFile {
public:
    MappedFile(FileDescriptor file, void* address, size_t length)
        : m_File(std::move(file)), m_Address(address), m_Length(length) {}
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    uint8_t* bytes() const { return static_cast<uint8_t*>(m_Address); }
    // The file is at least length bytes long: a mapping beyond the end of
    // its file faults (SIGBUS) when touched.
    bool whole() const;
    int descriptor() const { return m_File.get(); }

private:
    FileDescriptor m_File;
    void* m_Address;
    size_t m_Length;
};

std::atomic_ref<uint32_t> wordAt(void* base, size_t offset);

bool longEnough(int fd, size_t size);

// open(2) of a region file: never through a link, close-on-exec.
int openNoFollow(const std::string& path, int flags, mode_t mode = 0);

// Files in the folder are only trusted when they are plain files of this user.
bool isOwnedRegularFile(int fd, const std::string& path);

// The first length bytes of fd, shared; null (logged) when it cannot be mapped.
void* mapShared(int fd, size_t length, const std::string& path);

// Maps a companion file, creating it when missing; a file made by another
// process is used once it is long enough and marked, and recovered when it
// stays unmarked past the grace time. initialise fills a new file before its
// marker is stored. Null (logged) when it cannot be had.
std::unique_ptr<MappedFile> attachCompanion(const std::string& path, size_t fileSize, uint32_t marker,
                                            const std::function<bool(void*)>& initialise);

}  // namespace kelo::platform
