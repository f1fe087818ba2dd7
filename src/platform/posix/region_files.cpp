#include "platform/posix/region_files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "base/logging.h"
#include "platform/clock.h"
#include "platform/named_region.h"

namespace kelo::platform {
namespace {

constexpr mode_t kFolderMode = 0700;
constexpr int64_t kInitPollMs = 1;
// Group or others writing into the folder could plant or replace files.
constexpr mode_t kForeignWriteBits = S_IWGRP | S_IWOTH;

// A companion file is built and marked under a private name, then linked
// into place: a file under the real name is therefore always initialised,
// even when its creator died halfway. link() fails when the name exists, so
// exactly one creator wins, as with O_EXCL.
void* createCompanion(const std::string& path, size_t fileSize, uint32_t marker,
                      const std::function<bool(void*)>& initialise, bool* lostRace, FileDescriptor* keep) {
    static std::atomic<unsigned> sequence{0};
    const std::string temporary =
        path + ".init-" + std::to_string(::getpid()) + "-" + std::to_string(sequence.fetch_add(1));
    FileDescriptor fd(openNoFollow(temporary, O_RDWR | O_CREAT | O_EXCL, kRegionFileMode));
    if (!fd) {
        KLOG_ERROR("named region file {} cannot be created: {}", temporary, std::strerror(errno));
        return nullptr;
    }
    void* base = nullptr;
    if (::ftruncate(fd.get(), off_t(fileSize)) == 0) base = mapShared(fd.get(), fileSize, temporary);
    bool ready = base && initialise(base);
    if (ready) {
        wordAt(base, 0).store(marker, std::memory_order_release);
        if (::link(temporary.c_str(), path.c_str()) != 0) {
            ready = false;
            *lostRace = errno == EEXIST;
            if (!*lostRace) KLOG_ERROR("named region file {} cannot be linked: {}", path, std::strerror(errno));
        }
    } else {
        KLOG_ERROR("named region file {} cannot be initialised", path);
    }
    ::unlink(temporary.c_str());
    if (!ready && base) {
        ::munmap(base, fileSize);
        base = nullptr;
    }
    // Linked under the real name: the same file.
    if (base) *keep = std::move(fd);
    return base;
}

bool marked(void* base, uint32_t marker) { return wordAt(base, 0).load(std::memory_order_acquire) == marker; }

// Waits (bounded) until the file is long enough and marked; the mapping,
// when the file got long enough, is left in *base either way.
bool waitForMarker(int fd, const std::string& path, size_t fileSize, uint32_t marker, void** base) {
    const IClock& clock = SystemClock::instance();
    const int64_t deadline = clock.steadyMs() + kCompanionGraceMs;
    while (true) {
        if (!*base && longEnough(fd, fileSize)) *base = mapShared(fd, fileSize, path);
        if (*base && marked(*base, marker)) return true;
        if (clock.steadyMs() >= deadline) return false;
        sleepMs(kInitPollMs);
    }
}

enum class Recovery { Marked, Replaced, Failed };

// A file that stayed unmarked past the grace time: its creator died or gave
// up halfway, and nobody can have used it. It is initialised again in place,
// under an exclusive flock on the file, so that of several processes
// recovering it at once one does it and the others find it marked. A file
// that is no longer the one under the name was replaced meanwhile.
Recovery recoverCompanion(int fd, const std::string& path, size_t fileSize, uint32_t marker,
                          const std::function<bool(void*)>& initialise, void** base) {
    const IClock& clock = SystemClock::instance();
    const int64_t deadline = clock.steadyMs() + kCompanionGraceMs;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || clock.steadyMs() >= deadline) {
            KLOG_ERROR("named region file {} cannot be recovered: another process holds it", path);
            return Recovery::Failed;
        }
        sleepMs(kInitPollMs);
    }
    Recovery result = Recovery::Failed;
    // A short file lost what it held, even when its marker survived.
    const bool wasShort = !longEnough(fd, fileSize);
    if (!isOpenAs(fd, path)) {
        result = Recovery::Replaced;
    } else if (wasShort && ::ftruncate(fd, off_t(fileSize)) != 0) {
        KLOG_ERROR("named region file {} cannot be extended: {}", path, std::strerror(errno));
    } else if (!*base && !(*base = mapShared(fd, fileSize, path))) {
        // logged by mapShared
    } else if (!wasShort && marked(*base, marker)) {
        result = Recovery::Marked;  // another process recovered it first
    } else if (initialise(*base)) {
        wordAt(*base, 0).store(marker, std::memory_order_release);
        KLOG_WARN("named region file {} was left unmarked by its creator; initialised again", path);
        result = Recovery::Marked;
    } else {
        KLOG_ERROR("named region file {} cannot be initialised", path);
    }
    ::flock(fd, LOCK_UN);
    return result;
}

// attachCompanion, with the descriptor handed back in *keep.
void* attachCompanionFile(const std::string& path, size_t fileSize, uint32_t marker,
                          const std::function<bool(void*)>& initialise, FileDescriptor* keep) {
    // A name that is replaced while it is recovered is attached again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        FileDescriptor fd(openNoFollow(path, O_RDWR));
        if (!fd) {
            if (errno != ENOENT) {
                KLOG_ERROR("named region file {} cannot be opened: {}", path, std::strerror(errno));
                return nullptr;
            }
            bool lostRace = false;
            if (void* created = createCompanion(path, fileSize, marker, initialise, &lostRace, keep)) return created;
            if (!lostRace) return nullptr;
            continue;
        }
        if (!isOwnedRegularFile(fd.get(), path)) return nullptr;
        void* base = nullptr;
        bool ready = waitForMarker(fd.get(), path, fileSize, marker, &base);
        if (!ready) {
            const Recovery recovery = recoverCompanion(fd.get(), path, fileSize, marker, initialise, &base);
            ready = recovery == Recovery::Marked;
            if (recovery == Recovery::Replaced) {
                if (base) ::munmap(base, fileSize);
                continue;
            }
        }
        if (!ready) {
            if (base) ::munmap(base, fileSize);
            return nullptr;
        }
        *keep = std::move(fd);
        return base;
    }
    KLOG_ERROR("named region file {} keeps being replaced", path);
    return nullptr;
}

}  // namespace

std::string namedRegionFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string folder = runtime && *runtime
                             ? std::string(runtime) + "/" + kNamedRegionFolderName
                             : "/tmp/" + std::string(kNamedRegionFolderName) + "-" + std::to_string(::geteuid());
    if (::mkdir(folder.c_str(), kFolderMode) != 0 && errno != EEXIST) {
        KLOG_ERROR("named region folder {} cannot be created: {}", folder, std::strerror(errno));
        return {};
    }
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        KLOG_ERROR("named region folder {} cannot be examined: {}", folder, std::strerror(errno));
        return {};
    }
    if (!S_ISDIR(st.st_mode)) {
        KLOG_ERROR("named region folder {} refused: not a directory (a link is never followed)", folder);
        return {};
    }
    if (st.st_uid != ::geteuid()) {
        KLOG_ERROR("named region folder {} refused: it belongs to user {}, not to this user {}", folder,
                   st.st_uid, ::geteuid());
        return {};
    }
    if (st.st_mode & kForeignWriteBits) {
        KLOG_ERROR("named region folder {} refused: group or others may write to it (mode {:04o}, 0700 expected)",
                   folder, st.st_mode & 07777);
        return {};
    }
    return folder;
}

std::string namedRegionPlace(const std::string& name) {
    const std::string folder = namedRegionFolder();
    return folder.empty() ? std::string() : folder + "/" + name;
}

int64_t coarseSteadyMs() {
    // Served from the vDSO, a few nanoseconds, at the resolution of the tick.
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::atomic_ref<uint32_t> wordAt(void* base, size_t offset) {
    return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(base) + offset));
}

bool longEnough(int fd, size_t size) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && st.st_size >= off_t(size);
}

int openNoFollow(const std::string& path, int flags, mode_t mode) {
    return ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

bool isOwnedRegularFile(int fd, const std::string& path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        KLOG_ERROR("named region file {} cannot be examined: {}", path, std::strerror(errno));
        return false;
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        KLOG_ERROR("named region file {} refused: not a regular file of this user", path);
        return false;
    }
    return true;
}

void* mapShared(int fd, size_t length, const std::string& path) {
    void* address = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED) {
        KLOG_ERROR("named region file {} cannot be mapped: {}", path, std::strerror(errno));
        return nullptr;
    }
    return address;
}

MappedFile::~MappedFile() {
    if (m_Address) ::munmap(m_Address, m_Length);
}

bool MappedFile::whole() const { return longEnough(m_File.get(), m_Length); }

std::unique_ptr<MappedFile> attachCompanion(const std::string& path, size_t fileSize, uint32_t marker,
                                            const std::function<bool(void*)>& initialise) {
    FileDescriptor fd;
    void* base = attachCompanionFile(path, fileSize, marker, initialise, &fd);
    if (!base) return nullptr;
    return std::make_unique<MappedFile>(std::move(fd), base, fileSize);
}

}  // namespace kelo::platform
